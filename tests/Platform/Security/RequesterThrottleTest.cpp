// A requesting user's failed dialogs on a clock the test moves: three within the window
// begin a cooling-off that only time ends (its time left rounded up), failures that lie
// further apart do not add up, a success forgets them, and no other user is touched.

#include "RequesterThrottle.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Platform::Security::RequesterThrottle;
using TestSupport::ManualClock;
using namespace std::chrono_literals;

constexpr uid_t kGuesser = 1000;
constexpr uid_t kOther = 1001;

TEST(RequesterThrottle, ThreeFailedDialogsInTheWindowCoolOnlyTheirRequesterOff) {
    ManualClock clock;
    RequesterThrottle throttle(60s, clock);
    EXPECT_FALSE(throttle.failed(kGuesser));
    clock.advance(RequesterThrottle::kFailureWindow / 2);
    EXPECT_FALSE(throttle.failed(kGuesser));
    clock.advance(RequesterThrottle::kFailureWindow / 2);
    EXPECT_TRUE(throttle.failed(kGuesser));
    EXPECT_EQ(throttle.refusedFor(kGuesser), 60s);
    EXPECT_EQ(throttle.refusedFor(kOther), 0s);

    struct Moment {
        std::chrono::milliseconds advance;
        std::chrono::seconds left;
    };
    const Moment moments[] = {
        {1ms, 60s}, // a moment gone still counts as a second
        {999ms, 59s}, {58500ms, 1s},
        {499ms, 1s},  {1ms, 0s}, // over exactly at the cooling-off's end
        {1h, 0s},
    };
    for (const Moment& moment : moments) {
        clock.advance(moment.advance);
        EXPECT_EQ(throttle.refusedFor(kGuesser), moment.left) << "after " << moment.advance.count();
    }
    // The failures before it are spent: it takes three new ones to cool off again.
    EXPECT_FALSE(throttle.failed(kGuesser));
    EXPECT_FALSE(throttle.failed(kGuesser));
    EXPECT_TRUE(throttle.failed(kGuesser));
}

TEST(RequesterThrottle, FailuresFurtherApartThanTheWindowDoNotAddUp) {
    ManualClock clock;
    RequesterThrottle throttle(60s, clock);
    EXPECT_FALSE(throttle.failed(kGuesser));
    clock.advance(200s);
    EXPECT_FALSE(throttle.failed(kGuesser));
    // The first has left the window.
    clock.advance(RequesterThrottle::kFailureWindow - 200s + 1s);
    EXPECT_FALSE(throttle.failed(kGuesser));
    EXPECT_EQ(throttle.refusedFor(kGuesser), 0s);
    // The second and third are still in it.
    clock.advance(1s);
    EXPECT_TRUE(throttle.failed(kGuesser));
}

TEST(RequesterThrottle, ASuccessForgetsTheFailures) {
    ManualClock clock;
    RequesterThrottle throttle(60s, clock);
    EXPECT_FALSE(throttle.failed(kGuesser));
    EXPECT_FALSE(throttle.failed(kGuesser));
    EXPECT_FALSE(throttle.failed(kOther));
    throttle.succeeded(kGuesser);
    EXPECT_FALSE(throttle.failed(kGuesser));
    EXPECT_FALSE(throttle.failed(kGuesser));
    // Another user's failure is that user's alone.
    EXPECT_FALSE(throttle.failed(kOther));
    EXPECT_TRUE(throttle.failed(kOther));
    EXPECT_EQ(throttle.refusedFor(kGuesser), 0s);
    EXPECT_EQ(throttle.refusedFor(kOther), 60s);
}

} // namespace
