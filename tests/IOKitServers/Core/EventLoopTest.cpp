// The server's loop as a world uses it: timers in time order on the loop's clock (a
// cancelled one never runs, nor one that goes or that another due timer cancels),
// descriptors that a handler may unwatch while the loop dispatches, paused watches
// and resumed ones, a stop asked for from inside or from another thread, a descriptor
// that is not open, handles that outlive their loop, and a poll() that fails ending the
// run with an error.

#include "EventLoop.h"
#include "ManualClock.h"

#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace IOKitServer;
using namespace std::chrono_literals;
using TestSupport::ManualClock;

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
    ManualClock clock;
    EventLoop loop(clock);
    std::string order;
    const double t = loop.now();
    const auto c = loop.addTimer(t + 0.03, [&] { order += "c"; });
    const auto a = loop.addTimer(t + 0.01, [&] { order += "a"; });
    auto cancelled = loop.addTimer(t + 0.02, [&] { order += "x"; });
    const auto b = loop.addTimer(t + 0.02, [&] { order += "b"; });
    const auto stop = loop.addTimer(t + 0.04, [&] { loop.requestStop(); });
    {
        const auto gone = loop.addTimer(t + 0.01, [&] { order += "y"; });
    }
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isPending());
    EXPECT_TRUE(a.isPending());
    // All of them due at once: they still run in their times' order.
    clock.advance(40ms);
    EXPECT_FALSE(loop.run().isError());
    EXPECT_EQ(order, "abc");
    EXPECT_GE(loop.now(), t + 0.04);
    EXPECT_FALSE(a.isPending());
}

TEST(EventLoop, TimersFollowTheLoopsClock) {
    ManualClock clock;
    EventLoop loop(clock);
    std::string order;
    EventLoopTimer second;
    EventLoopTimer added;
    const auto first = loop.addTimer(1, [&] {
        order += "1";
        // Due already, but added while timers run: it waits for the next turn.
        added = loop.addTimer(loop.now(), [&] { order += "n"; });
    });
    const auto keep = loop.addTimer(1, [&] {
        order += "k";
        second.cancel(); // due too, and cancelled by a timer that ran first: never runs
    });
    second = loop.addTimer(1, [&] { order += "2"; });
    const auto late = loop.addTimer(600, [&] { order += "L"; });
    struct Step {
        std::chrono::milliseconds advance;
        const char* order;
    };
    const Step steps[] = {
        {0ms, ""},      {999ms, ""},   {1ms, "1k"},  {0ms, "1kn"},
        {500ms, "1kn"}, {598s, "1kn"}, {1s, "1knL"},
    };
    for (const Step& step : steps) {
        clock.advance(step.advance);
        ASSERT_FALSE(loop.pump(EventLoop::Wait::No).isError());
        EXPECT_EQ(order, step.order) << "at " << loop.now();
    }
}

TEST(EventLoop, AHandlerMayUnwatchItselfAndOthersWhileTheLoopDispatches) {
    ManualClock clock;
    EventLoop loop(clock);
    Pipe first;
    Pipe second;
    Pipe paused;
    int firstCalls = 0;
    int secondCalls = 0;
    int pausedCalls = 0;
    EventLoopWatch secondWatch;
    EventLoopWatch firstWatch;
    EventLoopTimer stop;
    firstWatch = loop.watch(first.read.get(), POLLIN, [&](short) {
        ++firstCalls;
        firstWatch.reset();
        secondWatch.reset();
        // The next turn polls both pipes' descriptors again before it stops.
        stop = loop.addTimer(loop.now(), [&] { loop.requestStop(); });
    });
    secondWatch = loop.watch(second.read.get(), POLLIN, [&](short) { ++secondCalls; });
    auto pausedWatch = loop.watch(paused.read.get(), POLLIN, [&](short) { ++pausedCalls; });
    pausedWatch.setPaused(true);
    first.poke();
    second.poke();
    paused.poke();
    EXPECT_FALSE(loop.run().isError());
    // Both pipes stay readable: an unwatched descriptor is never looked at again.
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
    EXPECT_EQ(pausedCalls, 0);
    EXPECT_FALSE(firstWatch.isActive());
    EXPECT_TRUE(pausedWatch.isActive());
}

TEST(EventLoop, APausedWatchResumedIsServedAgain) {
    EventLoop loop;
    Pipe pipe;
    int calls = 0;
    auto watch = loop.watch(pipe.read.get(), POLLIN, [&](short) { ++calls; });
    pipe.poke();
    watch.setPaused(true);
    ASSERT_FALSE(loop.pump(EventLoop::Wait::No).isError());
    EXPECT_EQ(calls, 0);
    watch.setPaused(false);
    ASSERT_FALSE(loop.pump(EventLoop::Wait::No).isError());
    EXPECT_EQ(calls, 1);
}

TEST(EventLoop, AStopFromAnotherThreadEndsARunThatWaits) {
    EventLoop loop;
    Pipe pipe;
    std::promise<void> served;
    // Once served the loop has nothing due and sleeps in poll() without a timeout.
    auto watch = loop.watch(pipe.read.get(), POLLIN, [&](short) {
        char byte = 0;
        (void)::read(pipe.read.get(), &byte, 1);
        served.set_value();
    });
    std::thread stopper([&] {
        pipe.poke();
        served.get_future().wait();
        loop.requestStop();
    });
    EXPECT_FALSE(loop.run().isError());
    stopper.join();
    EXPECT_TRUE(loop.stopRequested());
}

TEST(EventLoop, ADescriptorThatIsNotOpenIsReportedToItsHandler) {
    EventLoop loop;
    int closed = -1;
    {
        Pipe pipe;
        closed = pipe.read.get();
    }
    short seen = 0;
    auto watch = loop.watch(closed, POLLIN, [&](short revents) { seen = revents; });
    ASSERT_FALSE(loop.pump(EventLoop::Wait::No).isError());
    EXPECT_EQ(seen, POLLNVAL);
}

TEST(EventLoop, HandlesMayOutliveTheirLoop) {
    Pipe pipe;
    auto loop = std::make_unique<EventLoop>();
    EventLoopWatch watch = loop->watch(pipe.read.get(), POLLIN, [](short) {});
    EventLoopTimer timer = loop->addTimer(1, [] {});
    EventLoopWatch moved = std::move(watch);
    EXPECT_FALSE(watch.isActive());
    EXPECT_TRUE(moved.isActive());
    EXPECT_TRUE(timer.isPending());
    loop.reset();
    EXPECT_FALSE(moved.isActive());
    EXPECT_FALSE(timer.isPending());
    moved.setPaused(true);
    timer.cancel();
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
    std::vector<EventLoopWatch> watches;
    for (int i = 0; i < 64; ++i) {
        watches.push_back(loop.watch(pipe.read.get(), POLLIN, [](short) {}));
    }
    const auto served = loop.run();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_TRUE(served.isError());
    EXPECT_EQ(served.error().code(), EINVAL);
    EXPECT_EQ(served.error().context(), "cannot wait for work");
}

} // namespace
