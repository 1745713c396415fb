#pragma once

// Property lists (strings, numbers, booleans, data, dates, arrays and dictionaries with
// string keys) and their XML form.

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>

using CFPropertyListMutabilityOptions = CFOptionFlags;
enum : CFPropertyListMutabilityOptions {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

using CFPropertyListFormat = CFIndex;
enum : CFPropertyListFormat {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

// The property list in the XML format, or NULL when it holds something that is not a
// property-list object (or a dictionary key that is not a string).
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef allocator, CFPropertyListRef propertyList);
// Parses XML property-list data. NULL for anything malformed, with a reason in
// *errorString (owned by the caller) when errorString is not NULL. Refuses documents that
// declare or use entities other than the five predefined ones and nesting deeper than
// 512 levels; never fetches anything over the network.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef allocator, CFDataRef xmlData,
                                                  CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef allocator,
                                               CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
// Only kCFPropertyListXMLFormat_v1_0 is supported.
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
