#pragma once

// Core Foundation's base: the scalar types, the counted-object calls shared by every
// type, and the allocators. Objects follow the create-or-copy rule: whoever gets an
// object from a function with Create or Copy in its name owns one reference and gives
// it back with CFRelease.

#include <System/MacTypes.h>

#include <cstddef>

using CFIndex = long;
using CFOptionFlags = unsigned long;
using CFTypeID = unsigned long;
using CFHashCode = unsigned long;
using CFTimeInterval = double;
using CFAbsoluteTime = CFTimeInterval;

using CFTypeRef = const void*;
using CFPropertyListRef = CFTypeRef;

using CFStringRef = const struct __CFString*;
using CFMutableStringRef = struct __CFString*;
using CFAllocatorRef = const struct __CFAllocator*;

enum : CFIndex { kCFNotFound = -1 };

using CFComparisonResult = CFIndex;
enum : CFComparisonResult {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}

// The default allocator is NULL. The others are markers: kCFAllocatorNull given as the
// deallocator of bytes means "never free them", kCFAllocatorMalloc means free().
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
extern const CFAllocatorRef kCFAllocatorSystemDefault;
extern const CFAllocatorRef kCFAllocatorMalloc;
extern const CFAllocatorRef kCFAllocatorNull;

// Counted references. Constant objects (CFSTR strings, the booleans, constant UUIDs) live
// for the whole program: CFRetain and CFRelease leave them alone.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
CFHashCode CFHash(CFTypeRef cf);
// A readable text for the object, as %@ in a format prints it.
CFStringRef CFCopyDescription(CFTypeRef cf);
// The name of a type, such as "CFString".
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
// Prints the object's description on standard error.
void CFShow(CFTypeRef obj);

// The null object, the one member of its type.
using CFNullRef = const struct __CFNull*;
CFTypeID CFNullGetTypeID();
extern const CFNullRef kCFNull;
