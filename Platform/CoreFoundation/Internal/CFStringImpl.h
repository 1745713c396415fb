#pragma once

// The string object: UTF-16 code units, as the platform counts and compares them.

#include <CoreFoundation/CFString.h>

#include "Internal/CFRuntime.h"

#include <string>
#include <string_view>

struct __CFString final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kStringTypeID;

    __CFString(std::u16string chars, bool isMutable)
        : fChars(std::move(chars)), fMutable(isMutable) {}
    // A constant: immortal, and keeps its literal for CFStringGetCStringPtr.
    __CFString(std::u16string chars, const char* literal)
        : Object(true), fChars(std::move(chars)), fMutable(false), fLiteral(literal) {}

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override {
        return fChars == static_cast<const __CFString&>(other).fChars;
    }
    CFHashCode hash() const override {
        return CF::hashBytes(fChars.data(), fChars.size() * sizeof(char16_t));
    }
    std::string describe() const override;

    std::u16string fChars;
    const bool fMutable;
    const char* const fLiteral = nullptr;
};

namespace CF {

// Strict UTF-8 decoding: false for overlong forms, surrogates, values past U+10FFFF and
// cut sequences.
bool decodeUtf8(std::string_view utf8, std::u16string& out);
// False for an unpaired surrogate.
bool encodeUtf8(std::u16string_view chars, std::string& out);
// As encodeUtf8, but an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view chars);

// New immutable strings; invalid UTF-8 gives NULL.
CFStringRef makeString(std::string_view utf8);
CFStringRef makeString(std::u16string chars, bool isMutable = false);

// The characters of a string reference (stops the program for a non-string).
const std::u16string& chars(CFStringRef string, const char* function);
// The string's text in UTF-8 (lossless for well-formed strings).
std::string utf8(CFStringRef string);

} // namespace CF
