/*
 * Derives ticks, nanosecond counts and waits from one reading of the monotonic clock, so the
 * results of TickCount, Delay and UpTime can be compared with each other.
 */
#include "Carbon/Timing.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kTicksPerSecond = 60;

timespec MonotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

uint64_t MonotonicNanoseconds() {
    timespec now = MonotonicNow();
    return static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond +
           static_cast<uint64_t>(now.tv_nsec);
}

timespec TimespecOf(uint64_t nanoseconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    t.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return t;
}

} // namespace

UInt32 TickCount() {
    timespec now = MonotonicNow();
    // Seconds and the fraction are scaled apart: 2.5 s gives 120 + 30 = 150 ticks. The cast keeps
    // the low 32 bits, which makes the count wrap.
    return static_cast<UInt32>(static_cast<uint64_t>(now.tv_sec) * kTicksPerSecond +
                               static_cast<uint64_t>(now.tv_nsec) * kTicksPerSecond /
                                   kNanosecondsPerSecond);
}

// Multiplying before dividing keeps whole seconds exact: 60 ticks add 1,000,000,000 ns, while one
// tick rounds down to 16,666,666.
void Delay(unsigned long numTicks, unsigned long* finalTicks) {
    // An absolute deadline, so that a signal in the middle does not stretch the wait.
    uint64_t deadline = MonotonicNanoseconds() +
                        static_cast<uint64_t>(numTicks) * kNanosecondsPerSecond / kTicksPerSecond;
    timespec until = TimespecOf(deadline);
    // clock_nanosleep returns the error number itself and leaves errno alone.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (finalTicks != nullptr) {
        *finalTicks = TickCount();
    }
}

AbsoluteTime UpTime() {
    uint64_t now = MonotonicNanoseconds();
    return AbsoluteTime{static_cast<UInt32>(now >> 32), static_cast<UInt32>(now)};
}
