/*
 * Exercises the run loop with real pipes, timers, signals and threads, first by letting it block
 * and then through the driver calls that let an outside event loop run it. Callbacks record what
 * happened in small counters passed as their info pointer, and the tests compare those with the
 * reason the run returned. Most tests share the main thread's loop, so whatever a test adds must
 * be gone when it ends; otherwise a later run would not find the mode empty. Short sleeps in
 * helper threads give the loop time to block before the event arrives.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CFRunLoopDriver.h>
#include <CoreFoundation/CoreFoundation.h>

#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

using Platform::FileDescriptor;

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
    Pipe() {
        int fds[2];
        // pipe2 puts the read end in fds[0] and the write end in fds[1]. A constructor cannot use
        // ASSERT, which needs a function it can return from.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
};

// Serves countReads as its info pointer. It has to outlive the source, so tests declare it before
// the DescriptorSource.
struct ReadCounter {
    int calls = 0;
    bool reenable = false;
    bool stopAfterFirst = false;
};

// Reads up to 16 bytes, which drains the byte a test has written, so the descriptor stops being
// readable. At end of file the read returns 0 and the descriptor stays readable.
void countReads(CFFileDescriptorRef f, CFOptionFlags types, void* info) {
    auto* counter = static_cast<ReadCounter*>(info);
    EXPECT_EQ(types, kCFFileDescriptorReadCallBack);
    ++counter->calls;
    char buffer[16];
    (void)::read(CFFileDescriptorGetNativeDescriptor(f), buffer, sizeof buffer);
    if (counter->reenable) {
        // The callback is disarmed when it fires, so without this call a later byte would go
        // unreported.
        CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
    }
    if (counter->stopAfterFirst) {
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

// A descriptor source in the current loop's default mode; owns both references.
struct DescriptorSource {
    CFRef<CFFileDescriptorRef> descriptor;
    CFRef<CFRunLoopSourceRef> source;
    DescriptorSource(int fd, ReadCounter* counter) {
        // The context has no retain or release callback, so the loop borrows the counter and does
        // not keep it alive.
        CFFileDescriptorContext context = {0, counter, nullptr, nullptr, nullptr};
        // The false argument leaves the descriptor open on invalidation, because the Pipe owns it
        // and will close it.
        descriptor = CFRef<CFFileDescriptorRef>::adopt(
            CFFileDescriptorCreate(nullptr, fd, false, countReads, &context));
        source = CFRef<CFRunLoopSourceRef>::adopt(
            CFFileDescriptorCreateRunLoopSource(nullptr, descriptor.get(), 0));
        // A new descriptor object starts with its callbacks disabled, so the source would not fire
        // without this.
        CFFileDescriptorEnableCallBacks(descriptor.get(), kCFFileDescriptorReadCallBack);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), source.get(), kCFRunLoopDefaultMode);
    }
    // Invalidation also takes the source out of the loop, which leaves the mode empty for the next
    // test.
    ~DescriptorSource() { CFFileDescriptorInvalidate(descriptor.get()); }
};

TEST(CFRunLoop, MainLoopIsTheSameFromEveryThreadAndOtherThreadsHaveTheirOwn) {
    CFRunLoopRef main = CFRunLoopGetMain();
    EXPECT_EQ(CFRunLoopGetCurrent(), main);
    CFRunLoopRef fromThread = nullptr;
    CFRunLoopRef threadOwn = nullptr;
    // Joining before the comparison makes both results visible here. The thread's own loop is
    // compared just by address and not used after the thread has ended.
    std::thread([&] {
        fromThread = CFRunLoopGetMain();
        threadOwn = CFRunLoopGetCurrent();
    }).join();
    EXPECT_EQ(fromThread, main);
    EXPECT_NE(threadOwn, main);
}

TEST(CFRunLoop, EmptyModeFinishesAtOnce) {
    // With no source or timer there is nothing to wait for, so the ten seconds must not pass.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunFinished);
}

TEST(CFRunLoop, StopBeforeRunIsKeptForTheNextRun) {
    Pipe pipe;
    ReadCounter counter;
    // The source keeps the mode from being empty; without it the runs below would return as
    // finished and hide the effect of the stop.
    DescriptorSource source(pipe.read.get(), &counter);
    CFRunLoopStop(CFRunLoopGetCurrent());
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 10, false), kCFRunLoopRunStopped);
    // Consumed: the next run waits for its time.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false), kCFRunLoopRunTimedOut);
    // CFRunLoopRun has no time limit, so a stop that got lost here would hang the test.
    CFRunLoopStop(CFRunLoopGetMain());
    CFRunLoopRun(); // returns at once
    EXPECT_EQ(counter.calls, 0);
}

// Asks for the main loop by name, because a signal handler may run on a thread whose current loop
// is a different one.
void stopMainLoop(int) {
    CFRunLoopStop(CFRunLoopGetMain());
}

TEST(CFRunLoop, StopFromASignalHandlerOnAnotherThread) {
    Pipe pipe;
    ReadCounter counter;
    DescriptorSource source(pipe.read.get(), &counter);
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = stopMainLoop;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    // The delay lets the main thread block in its loop first. Should the signal come early, the
    // stop is kept for the run that follows.
    std::thread signaller([] {
        ::usleep(50 * 1000);
        // The handler runs on this thread, not on the loop's.
        ::pthread_kill(::pthread_self(), SIGUSR1);
    });
    CFRunLoopRun();
    // The join comes before the old handler is put back, since a signal that arrived after that
    // could meet the default action, which ends the process.
    signaller.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(counter.calls, 0);
}

TEST(CFRunLoop, StopLeavesErrnoAloneEvenWhenTheWakeUpPipeIsFull) {
    // A signal handler calls the stop between a failing call and the read of its errno.
    std::thread([] {
        // A thread of its own gives a fresh loop, so the flood of wake-ups does not reach the main
        // loop that the other tests use.
        CFRunLoopRef loop = CFRunLoopGetCurrent();
        // That is 131072 wake-ups, and nothing runs this loop meanwhile to drain them.
        for (int i = 0; i < 1 << 17; ++i) { // more than any pipe holds
            CFRunLoopWakeUp(loop);
        }
        // EDOM is a math error that a failed pipe write does not produce, so any overwriting of
        // errno shows.
        errno = EDOM;
        CFRunLoopStop(loop);
        EXPECT_EQ(errno, EDOM);
        CFRunLoopWakeUp(loop);
        EXPECT_EQ(errno, EDOM);
    }).join();
}

TEST(CFRunLoop, DescriptorSourceFiresOnTheLoopThread) {
    Pipe pipe;
    ReadCounter counter;
    counter.stopAfterFirst = true;
    DescriptorSource source(pipe.read.get(), &counter);
    std::thread writer([&] {
        ::usleep(20 * 1000);
        EXPECT_EQ(::write(pipe.write.get(), "x", 1), 1);
    });
    // The run returns because the callback stops it after the first byte; it has no time limit of
    // its own.
    CFRunLoopRun();
    writer.join();
    EXPECT_EQ(counter.calls, 1);
}

TEST(CFRunLoop, CallbacksAreOneShotSoEndOfFileDoesNotSpin) {
    Pipe pipe;
    ReadCounter counter;
    DescriptorSource source(pipe.read.get(), &counter);
    pipe.write.reset(); // the read end now reports end of file for ever
    // The first callback uses up the one that was armed. With the descriptor still readable, the
    // loop must then sleep until 0.1 seconds are over and not call again.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.1, false), kCFRunLoopRunTimedOut);
    EXPECT_EQ(counter.calls, 1);
    // A disarmed source still belongs to the mode, which is why the run timed out and did not
    // finish.
    EXPECT_TRUE(
        CFRunLoopContainsSource(CFRunLoopGetCurrent(), source.source.get(), kCFRunLoopDefaultMode));
}

TEST(CFRunLoop, ReturnAfterSourceHandledAndReenabling) {
    Pipe pipe;
    ReadCounter counter;
    counter.reenable = true;
    DescriptorSource source(pipe.read.get(), &counter);
    ASSERT_EQ(::write(pipe.write.get(), "a", 1), 1);
    // The true argument makes the run return after one source has been handled, so the five
    // seconds are just an upper limit.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
    ASSERT_EQ(::write(pipe.write.get(), "b", 1), 1);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.calls, 2);
    // Invalidating removes the source; the mode is empty again.
    CFFileDescriptorInvalidate(source.descriptor.get());
    EXPECT_FALSE(
        CFRunLoopContainsSource(CFRunLoopGetCurrent(), source.source.get(), kCFRunLoopDefaultMode));
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunFinished);
}

// A stopAt of 0 means the timer does not stop the loop, since fired is already 1 at the first
// comparison.
struct TimerLog {
    int fired = 0;
    int stopAt = 0;
};

void countTimer(CFRunLoopTimerRef, void* info) {
    auto* log = static_cast<TimerLog*>(info);
    // The count goes up before the comparison, so a stopAt of 3 stops the loop during the third
    // call.
    if (++log->fired == log->stopAt) {
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
}

TEST(CFRunLoop, RepeatingAndOneShotTimers) {
    TimerLog repeating{0, 3};
    CFRunLoopTimerContext context = {0, &repeating, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.01, 0.01,
                                                   0, 0, countTimer, &context);
    // CFRunLoopRun uses the default mode, which is one of the common modes, so the timer fires
    // there.
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);
    CFRelease(timer); // the loop holds it
    CFRunLoopRun();
    EXPECT_EQ(repeating.fired, 3);
    EXPECT_TRUE(CFRunLoopTimerIsValid(timer));
    // A repeating timer left in the loop would keep the later run from finishing. Invalidation
    // also drops the loop's reference, so the pointer is not used again until it gets a new timer.
    CFRunLoopTimerInvalidate(timer);

    TimerLog once;
    context.info = &once;
    timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.01, 0, 0, 0, countTimer,
                                 &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
    // An interval of 0 makes a one-shot timer. After firing it is invalid and leaves the mode
    // empty, so the run finishes well before five seconds.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, false), kCFRunLoopRunFinished);
    EXPECT_EQ(once.fired, 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(timer));
    CFRelease(timer);
}

void performStop(void* info) {
    ++*static_cast<int*>(info);
    CFRunLoopStop(CFRunLoopGetCurrent());
}

TEST(CFRunLoop, CustomSourceSignalledFromAnotherThread) {
    int performed = 0;
    CFRunLoopSourceContext context = {};
    context.info = &performed;
    context.perform = performStop;
    CFRef<CFRunLoopSourceRef> source =
        CFRef<CFRunLoopSourceRef>::adopt(CFRunLoopSourceCreate(nullptr, 0, &context));
    // Taken here because the helper thread would get its own loop from the same call.
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    CFRunLoopAddSource(loop, source.get(), kCFRunLoopDefaultMode);
    std::thread signaller([&] {
        ::usleep(20 * 1000);
        // Signalling only marks the source as ready and does not wake a sleeping loop. The mark
        // comes first, so that the woken loop finds it.
        CFRunLoopSourceSignal(source.get());
        CFRunLoopWakeUp(loop);
    });
    CFRunLoopRun();
    signaller.join();
    EXPECT_EQ(performed, 1);
    // The source points at a local variable, so it must be out of the loop before the test
    // returns.
    CFRunLoopSourceInvalidate(source.get());
    EXPECT_FALSE(CFRunLoopContainsSource(loop, source.get(), kCFRunLoopDefaultMode));
}

// The zero timeout makes this a check and not a wait. A hang-up or an error also counts as
// readable, since poll reports those unasked.
bool readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(CFRunLoopDriver, DescriptorTellsWhenWorkIsWaiting) {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Pipe pipe;
    ReadCounter counter;
    DescriptorSource source(pipe.read.get(), &counter);
    int driver = CFRunLoopDriverGetDescriptor(loop);
    ASSERT_GE(driver, 0);
    CFRunLoopDriverPerformPending(loop); // clears wake-ups from the set-up
    EXPECT_FALSE(readable(driver));
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    EXPECT_TRUE(readable(driver));
    // The result tells whether anything was handled: true for the waiting byte, false for the
    // repeated call below.
    EXPECT_TRUE(CFRunLoopDriverPerformPending(loop));
    EXPECT_EQ(counter.calls, 1);
    // One-shot and drained: nothing more to do until the callout is enabled again.
    EXPECT_FALSE(readable(driver));
    EXPECT_FALSE(CFRunLoopDriverPerformPending(loop));

    // A negative time means that no timer is set, which keeps 0 free to mean that one is due now.
    EXPECT_LT(CFRunLoopDriverGetTimeUntilNextTimer(loop), 0);
    TimerLog log;
    CFRunLoopTimerContext context = {0, &log, nullptr, nullptr, nullptr};
    CFRef<CFRunLoopTimerRef> timer = CFRef<CFRunLoopTimerRef>::adopt(CFRunLoopTimerCreate(
        nullptr, CFAbsoluteTimeGetCurrent() + 0.03, 0, 0, 0, countTimer, &context));
    CFRunLoopAddTimer(loop, timer.get(), kCFRunLoopDefaultMode);
    CFTimeInterval wait = CFRunLoopDriverGetTimeUntilNextTimer(loop);
    EXPECT_GT(wait, 0);
    // The time left can be at most the 0.03 seconds set above, less what has passed since.
    EXPECT_LE(wait, 0.03);
    ::usleep(40 * 1000);
    // The timer is about 0.01 seconds late by now, but the answer must be 0, as a negative one
    // would read as no timer.
    EXPECT_EQ(CFRunLoopDriverGetTimeUntilNextTimer(loop), 0);
    EXPECT_TRUE(CFRunLoopDriverPerformPending(loop));
    EXPECT_EQ(log.fired, 1);
}

// A loop's own callout changes the loop without a trip through its wake-up pipe while a
// blocking run runs it; once that run is over, a driver outside still learns of it.
TEST(CFRunLoopDriver, AChangeMadeInsideABlockingRunStillWakesTheDriverAfterIt) {
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    Pipe pipe;
    ReadCounter counter;
    counter.reenable = true;
    DescriptorSource source(pipe.read.get(), &counter);
    int driver = CFRunLoopDriverGetDescriptor(loop);
    CFRunLoopDriverPerformPending(loop); // clears wake-ups from the set-up
    ASSERT_FALSE(readable(driver));
    ASSERT_EQ(::write(pipe.write.get(), "x", 1), 1);
    // During this run the callback drains the byte and enables itself again, which is the change
    // made from inside.
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(counter.calls, 1);
    // The pipe is empty at this point, so the driver descriptor is readable because of the owed
    // wake-up and not because of data.
    EXPECT_TRUE(readable(driver)) << "the callout's re-enabling is owed a wake-up";
    CFRunLoopDriverPerformPending(loop);
    EXPECT_FALSE(readable(driver));
}

} // namespace
