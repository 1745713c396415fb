#pragma once

// Reading and writing the resource that a file URL names.

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFURL.h>

using CFURLError = SInt32;
enum : CFURLError {
    kCFURLUnknownError = -10,
    kCFURLUnknownSchemeError = -11,
    kCFURLResourceNotFoundError = -12,
    kCFURLResourceAccessViolationError = -13,
    kCFURLRemoteHostUnavailableError = -14,
    kCFURLImproperArgumentsError = -15,
    kCFURLUnknownPropertyKeyError = -16,
    kCFURLPropertyKeyUnavailableError = -17,
    kCFURLTimeoutError = -18,
};

// The largest file that a read accepts.
inline constexpr CFIndex kCFURLMaximumResourceSize = 1024 * 1024;

// Reads the whole file into *resourceData (owned by the caller). Only regular files, never
// through a symbolic link at the file's place, and at most kCFURLMaximumResourceSize bytes.
// The folders on the way are walked one at a time under the link rule (System/PathWalker.h):
// a link inside a world-writable folder is followed only when it belongs to the caller or
// to that folder's owner; a refused link fails the read like a file that is not there.
// No properties are provided: *properties, when asked for, is set to NULL. On failure
// returns false with a URL-access error code in *errorCode.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url,
                                                 CFDataRef* resourceData,
                                                 CFDictionaryRef* properties,
                                                 CFArrayRef desiredProperties, SInt32* errorCode);
// Writes the data in place: the file keeps its owner and rights, or is created with mode
// 0666 under the process's file-creation mask. A symbolic link, folder, FIFO or device at
// the file's place, a file with more than one name (hard link), or a link on the way that
// the link rule refuses, is left alone and the write fails. propertiesToWrite is ignored.
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                              CFDictionaryRef propertiesToWrite, SInt32* errorCode);
// Removes the file or the empty folder.
Boolean CFURLDestroyResource(CFURLRef url, SInt32* errorCode);
