#pragma once

#include <CoreFoundation/CFDate.h>

#include "Internal/CFRuntime.h"

#include <cmath>

struct __CFDate final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kDateTypeID;

    explicit __CFDate(CFAbsoluteTime at) : fTime(at) {}

    CFTypeID typeID() const override { return kTypeID; }
    bool equals(const Object& other) const override {
        return fTime == static_cast<const __CFDate&>(other).fTime;
    }
    CFHashCode hash() const override {
        // Converting a time beyond the range of long long (or NaN) would be undefined.
        if (!(std::fabs(fTime) < 9.2e18)) {
            return CF::hashBytes(&fTime, sizeof fTime);
        }
        return static_cast<CFHashCode>(static_cast<long long>(fTime));
    }
    std::string describe() const override;

    const CFAbsoluteTime fTime;
};

namespace CF {
// The dates whose text has the four-digit year that readers take, 0000 to 9999; the
// XML format holds no others.
inline bool hasFourDigitYear(CFAbsoluteTime at) {
    constexpr CFAbsoluteTime kFirst = -63145526400.0; // 0000-01-01T00:00:00Z
    constexpr CFAbsoluteTime kEnd = 252423993600.0;   // 10000-01-01T00:00:00Z
    return at >= kFirst && at < kEnd;
}
// "2001-01-01T00:00:00Z": whole seconds, UTC.
std::string formatISO8601(CFAbsoluteTime at);
// Accepts "YYYY-MM-DDTHH:MM:SS" with an optional fraction and a final Z, for a date that
// hasFourDigitYear.
bool parseISO8601(std::string_view text, CFAbsoluteTime& at);
} // namespace CF
