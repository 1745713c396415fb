#pragma once

#include <IOKit/IOReturn.h>

namespace OV::USB {

// Another client may hold a device or interface open for a while: the open is retried
// once a second, up to ten times, while it answers kIOReturnExclusiveAccess.
inline constexpr int kExclusiveOpenRetries = 10;
inline constexpr unsigned kExclusiveOpenRetrySeconds = 1;

void SleepBeforeOpenRetry();

// Calls `open` until it answers anything but kIOReturnExclusiveAccess or the retries are
// used up; returns its last answer.
template <typename Open> IOReturn RetryWhileExclusive(Open&& open) {
    IOReturn result = open();
    for (int retry = 0; retry < kExclusiveOpenRetries && result == kIOReturnExclusiveAccess;
         ++retry) {
        SleepBeforeOpenRetry();
        result = open();
    }
    return result;
}

} // namespace OV::USB
