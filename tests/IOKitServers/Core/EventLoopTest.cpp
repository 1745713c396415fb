// The server's loop as a world uses it: timers in time order (a cancelled one never
// runs), descriptors that a handler may unwatch while the loop dispatches, paused
// watches, a stop asked for from inside, and a poll() that fails ending the run with
// an error.

#include "EventLoop.h"

#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace IOKitServer;

struct Pipe {
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
    void poke() { ASSERT_EQ(::write(write.get(), "x", 1), 1); }
    Platform::FileDescriptor read;
    Platform::FileDescriptor write;
};

TEST(EventLoop, TimersRunInTimeOrderAndACancelledOneNever) {
    EventLoop loop;
    std::string order;
    const double t = loop.now();
    loop.addTimer(t + 0.03, [&] { order += "c"; });
    loop.addTimer(t + 0.01, [&] { order += "a"; });
    const auto cancelled = loop.addTimer(t + 0.02, [&] { order += "x"; });
    loop.addTimer(t + 0.02, [&] { order += "b"; });
    loop.addTimer(t + 0.04, [&] { loop.requestStop(); });
    loop.cancelTimer(cancelled);
    EXPECT_TRUE(loop.run());
    EXPECT_EQ(order, "abc");
    EXPECT_GE(loop.now(), t + 0.04);
}

TEST(EventLoop, AHandlerMayUnwatchItselfAndOthersWhileTheLoopDispatches) {
    EventLoop loop;
    Pipe first;
    Pipe second;
    Pipe paused;
    int firstCalls = 0;
    int secondCalls = 0;
    int pausedCalls = 0;
    EventLoop::ID secondWatch = 0;
    EventLoop::ID firstWatch = 0;
    firstWatch = loop.watch(first.read.get(), POLLIN, [&](short) {
        ++firstCalls;
        loop.unwatch(firstWatch);
        loop.unwatch(secondWatch);
        loop.addTimer(loop.now() + 0.02, [&] { loop.requestStop(); });
    });
    secondWatch = loop.watch(second.read.get(), POLLIN, [&](short) { ++secondCalls; });
    const auto pausedWatch = loop.watch(paused.read.get(), POLLIN, [&](short) { ++pausedCalls; });
    loop.setPaused(pausedWatch, true);
    first.poke();
    second.poke();
    paused.poke();
    EXPECT_TRUE(loop.run());
    // Both pipes stay readable: an unwatched descriptor is never looked at again.
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(pausedCalls, 0);
}

TEST(EventLoop, APollThatFailsEndsTheRunWithAnError) {
    // poll() refuses more descriptors than the process may open.
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EventLoop loop;
    Pipe pipe;
    for (int i = 0; i < 64; ++i) {
        loop.watch(pipe.read.get(), POLLIN, [](short) {});
    }
    const bool served = loop.run();
    const int error = errno;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_FALSE(served);
    EXPECT_EQ(error, EINVAL);
}

} // namespace
