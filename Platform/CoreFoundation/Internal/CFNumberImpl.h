/*
 * Defines the immutable number object and the boolean object, which differ in lifetime and in how
 * they compare.
 */
#pragma once

// Numbers hold a 64-bit integer or a double; booleans are the two constants.

#include <CoreFoundation/CFNumber.h>

#include "Internal/CFRuntime.h"

struct __CFNumber final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kNumberTypeID;

    // The type of value picks the overload and so fIsFloat; a plain int would be ambiguous.
    __CFNumber(CFNumberType type, SInt64 value) : fType(type), fIsFloat(false), fInteger(value) {}
    __CFNumber(CFNumberType type, Float64 value) : fType(type), fIsFloat(true), fFloat(value) {}

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override;

    const CFNumberType fType; // canonical: SInt8/16/32/64 or Float32/64
    // Tells which of the two fields below holds the value; the other stays 0.
    const bool fIsFloat;
    const SInt64 fInteger = 0;
    const Float64 fFloat = 0;
};

// Keeps Object's equality and hash, which go by address, so each truth value needs its single
// object.
struct __CFBoolean final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kBooleanTypeID;

    // Immortal and constexpr, so a constant can be used before main.
    constexpr explicit __CFBoolean(bool value) : Object(true), fValue(value) {}

    CFTypeID typeID() const override { return kTypeID; }
    std::string describe() const override { return fValue ? "true" : "false"; }

    const bool fValue;
};
