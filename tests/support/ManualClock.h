#pragma once

// A clock that stands still until the test moves it, for code that takes a
// Platform::MonotonicClock: a deadline of minutes is crossed in one call, and nothing
// happens "meanwhile" that the test did not ask for. Safe to read from other threads.

#include <System/MonotonicClock.h>

#include <atomic>
#include <chrono>

namespace TestSupport {

class ManualClock final : public Platform::MonotonicClock {
public:
    // Well after the clock's epoch, so that "a while ago" is still a time on it.
    ManualClock() : fTicks(Duration(std::chrono::hours(1)).count()) {}

    TimePoint now() const override { return TimePoint(Duration(fTicks.load())); }
    template <typename Rep, typename Period> void advance(std::chrono::duration<Rep, Period> by) {
        fTicks += std::chrono::duration_cast<Duration>(by).count();
    }

private:
    std::atomic<Duration::rep> fTicks;
};

} // namespace TestSupport
