#pragma once

// Core Foundation helpers of the helper-tool support: null results as statuses,
// null-tolerant release, empty containers.

#include <CoreFoundation/CoreFoundation.h>

// Subsystem statuses beyond Core Foundation's own.
enum : OSStatus {
    kCFQKeyNotFoundErr = 5400, // a key of a dictionary path is missing
    kCFQWrongTypeErr = 5401,   // a value has the wrong type, or a string cannot be converted
};

// 0 for true, coreFoundationUnknownErr for false.
OSStatus CFQErrorBoolean(Boolean shouldBeTrue);

// 0 for an object, coreFoundationUnknownErr for null.
OSStatus CFQError(CFTypeRef shouldBeNotNULL);

// CFRelease when cf is not null.
void CFQRelease(CFTypeRef cf);

// An empty mutable array that retains its elements; *result must be null on entry.
OSStatus CFQArrayCreateMutable(CFMutableArrayRef* result);
