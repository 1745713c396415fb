/*
 * Converts between seconds counted from 2001 and ISO 8601 text in UTC, and provides the date
 * objects that wrap such a count. Both directions go through Unix time: formatting splits it into
 * whole days and a rest and turns the days into a calendar date, while parsing does the reverse.
 * The calendar arithmetic uses integers only and needs no time zone data or C library calendar
 * calls.
 */
#include <CoreFoundation/CFDate.h>

#include "Internal/CFDateImpl.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays within 0 to 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 0 and 1 January gives (153 * 10 + 2) / 5 =
    // 306.
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2001-01-01, era 5 and doe 306 give 730485 + 306 - 719468 = 11323.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of daysFromCivil. For 11323: era 5, doe 306, yoe 0, mp 10, hence day 1, month 1, and the
// year 2000 raised to 2001 by the last line.
void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives the right year even on
    // a leap day.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Accepts exactly count decimal digits, with no sign or space. On failure value may hold a partial
// result.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

} // namespace

namespace CF {

std::string formatISO8601(CFAbsoluteTime at) {
    double unixTime = std::floor(at + kCFAbsoluteTimeIntervalSince1970);
    // NaN, infinities and huge values become 1970-01-01T00:00:00Z; the limit also keeps the cast
    // to long long defined.
    if (!std::isfinite(unixTime) || std::fabs(unixTime) > 1e15) {
        unixTime = 0;
    }
    auto seconds = static_cast<long long>(unixTime);
    // Rounds days down before 1970 so that rest is never negative: -1 second gives day -1 and rest
    // 86399, printed as 1969-12-31T23:59:59Z.
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    long long rest = seconds - days * 86400;
    long long y;
    unsigned m;
    unsigned d;
    civilFromDays(days, y, m, d);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d,
                  rest / 3600, rest / 60 % 60, rest % 60);
    return buffer;
}

bool parseISO8601(std::string_view text, CFAbsoluteTime& at) {
    unsigned year, month, day, hour, minute, second;
    // The size test comes before text[4] and the later indexes; 20 is the length of the shortest
    // form, with no fraction.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
        text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
        !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return false;
    }
    std::size_t i = 19;
    double fraction = 0;
    if (text[i] == '.') {
        double scale = 0.1;
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            fraction += scale * (text[i++] - '0');
            scale /= 10;
        }
    }
    // Z must be the very last character, so numeric offsets such as +01:00 are refused.
    if (i + 1 != text.size() || text[i] != 'Z') {
        return false;
    }
    // Second 60 is let in for leap seconds and counts as second 0 of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    long long days = daysFromCivil(year, month, day);
    double unixTime =
        static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + fraction;
    // at is written before the final check, so it can have changed even when the result is false.
    at = unixTime - kCFAbsoluteTimeIntervalSince1970;
    return hasFourDigitYear(at); // not so for a leap second or a fraction past 9999's end
}

} // namespace CF

std::string __CFDate::describe() const {
    return CF::formatISO8601(fTime);
}

// The system clock follows adjustments of the machine's time, so later calls can return smaller
// values.
CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - kCFAbsoluteTimeIntervalSince1970;
}

CFTypeID CFDateGetTypeID() {
    return CF::kDateTypeID;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
    return new __CFDate(at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate) {
    return CF::cast<__CFDate>(theDate, "CFDateGetAbsoluteTime")->fTime;
}

CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef theDate, CFDateRef otherDate) {
    return CFDateGetAbsoluteTime(theDate) - CFDateGetAbsoluteTime(otherDate);
}

// The context is ignored. NaN is neither less nor greater, so it compares as equal to everything.
CFComparisonResult CFDateCompare(CFDateRef theDate, CFDateRef otherDate, void*) {
    CFAbsoluteTime a = CFDateGetAbsoluteTime(theDate);
    CFAbsoluteTime b = CFDateGetAbsoluteTime(otherDate);
    return a < b ? kCFCompareLessThan : (a > b ? kCFCompareGreaterThan : kCFCompareEqualTo);
}
