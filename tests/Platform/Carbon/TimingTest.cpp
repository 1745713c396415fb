/*
 * Checks Delay, TickCount and UpTime against CLOCK_MONOTONIC, read directly from the system as the
 * reference.
 */
#include <Carbon/Carbon.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace {

uint64_t Combined(AbsoluteTime t) {
    return (uint64_t{t.hi} << 32) | t.lo;
}

uint64_t MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

TEST(Timing, DelayWaitsItsTicksEvenThroughSignals) {
    // A timer signal every 10 ms interrupts the wait many times.
    struct sigaction quiet {};
    // An empty handler and not SIG_IGN: an ignored signal would not interrupt a sleep.
    quiet.sa_handler = [](int) {};
    struct sigaction old {};
    ::sigaction(SIGALRM, &quiet, &old);
    // Both the first expiry and the interval are 10000 microseconds; a first expiry of zero would
    // leave the timer off.
    itimerval every10ms{{0, 10000}, {0, 10000}};
    ::setitimer(ITIMER_REAL, &every10ms, nullptr);

    uint64_t before = MonotonicNanoseconds();
    UInt32 ticksBefore = TickCount();
    unsigned long finalTicks = 0;
    Delay(12, &finalTicks);
    uint64_t waited = MonotonicNanoseconds() - before;

    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);

    EXPECT_GE(waited, 200000000u - 1000000u); // 12 ticks of 1/60 s, less clock granularity
    // One tick fewer than asked, since both counts are whole ticks and rounding may hide part of
    // one.
    EXPECT_GE(finalTicks, ticksBefore + 11u);
    EXPECT_LE(finalTicks, TickCount());
    Delay(0, nullptr);
}

TEST(Timing, UpTimeCountsNanosecondsOfTheMonotonicClock) {
    uint64_t before = MonotonicNanoseconds();
    uint64_t up = Combined(UpTime());
    // The two direct readings enclose UpTime, so no tolerance is needed.
    uint64_t after = MonotonicNanoseconds();
    EXPECT_GE(up, before);
    EXPECT_LE(up, after);
    uint64_t first = Combined(UpTime());
    EXPECT_GE(Combined(UpTime()), first);
    // Ticks are the same clock in sixtieths.
    EXPECT_NEAR(double(TickCount()), double(MonotonicNanoseconds()) * 60 / 1e9, 2.0);
}

} // namespace
