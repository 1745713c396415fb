#pragma once

#include <CoreFoundation/CFDate.h>

#include "Internal/CFRuntime.h"

struct __CFDate final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kDateTypeID;

    explicit __CFDate(CFAbsoluteTime at) : fTime(at) {}

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override {
        return fTime == static_cast<const __CFDate&>(other).fTime;
    }
    CFHashCode hash() const override {
        return static_cast<CFHashCode>(static_cast<long long>(fTime));
    }
    std::string describe() const override;

    const CFAbsoluteTime fTime;
};

namespace CF {
// "2001-01-01T00:00:00Z": whole seconds, UTC.
std::string formatISO8601(CFAbsoluteTime at);
// Accepts "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a final Z.
bool parseISO8601(std::string_view text, CFAbsoluteTime& at);
} // namespace CF
