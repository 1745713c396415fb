/*
 * Declares an opaque, counted identifier object and the plain 16-byte struct that carries its
 * value. Callers build an object from random data, separate bytes, the struct or text, and turn it
 * back into the struct or text.
 */
#pragma once

// 128-bit universally unique identifiers.

#include <CoreFoundation/CFBase.h>

// The fields stay in this order and of this size: the conversions copy all 16 bytes as one block.
struct CFUUIDBytes {
    UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
    UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};

using CFUUIDRef = const struct __CFUUID*;

CFTypeID CFUUIDGetTypeID();
// A new random (version 4) identifier.
CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
// Takes the bytes as given, without setting version or variant bits.
CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7,
                                UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12,
                                UInt8 byte13, UInt8 byte14, UInt8 byte15);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
// Parses "68753A44-4D6F-1226-9C60-0050E4C00067"; NULL when malformed.
CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef alloc, CFStringRef uuidStr);
// The string is in upper case, whatever case the identifier was parsed from.
CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid);
// The same immortal object for the same bytes, never to be released. Safe before main.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1,
                                         UInt8 byte2, UInt8 byte3, UInt8 byte4, UInt8 byte5,
                                         UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9,
                                         UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
// Returns a copy, which stays valid after uuid is released.
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
