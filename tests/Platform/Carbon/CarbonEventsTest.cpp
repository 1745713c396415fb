// Launch events against real processes started from test bundles.

#include <Carbon/CarbonEvents.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TemporaryHome.h"
#include "TestBundle.h"

using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::TestBundle;

namespace {

// These tests start real processes and check that threads running an application event loop are
// told of each launch. A watching thread installs Record as its handler for this event type,
// signals the test, and enters its loop once the test lets it go. Record notes every launch in the
// thread's Watch and quits the loop when the awaited process appears. The test names that process
// after starting it, then calls finish(), which joins the threads and wakes a loop that missed its
// cue. Results are read after the join.
const EventTypeSpec kLaunched{kEventClassApplication, kEventAppLaunched};

// What one waiting thread saw. Its loop ends on the launch of `awaited`, or on any launch
// once `giveUp` is set (the test then starts one more process to wake it).
struct Watch {
    // Atomic because the test sets these two while Record may be reading them on the loop's
    // thread.
    std::atomic<pid_t> awaited{0};
    std::atomic<bool> giveUp{false};
    // Guards launched, which the test searches through Saw() while the thread may still be adding
    // to it.
    std::mutex lock;
    std::vector<pid_t> launched;
    std::thread::id deliveredOn;
    std::thread::id loopThread;
    // Record fills these at every delivery, so they hold the results of the last event.
    OSStatus parameterResults[5] = {};
};

// Reads the process number properly first and records it, then repeats the read in ways that
// should fail or only ask for the size. The test checks those results later, since the event is at
// hand only during the call.
OSStatus Record(EventHandlerCallRef, EventRef event, void* userData) {
    auto* watch = static_cast<Watch*>(userData);
    ProcessSerialNumber psn{};
    EventParamType actualType = 0;
    ByteCount actualSize = 0;
    OSStatus status = GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber,
                                        &actualType, sizeof(psn), &actualSize, &psn);
    std::lock_guard<std::mutex> guard(watch->lock);
    watch->deliveredOn = std::this_thread::get_id();
    if (status == noErr && actualType == typeProcessSerialNumber && actualSize == sizeof(psn)) {
        watch->launched.push_back(static_cast<pid_t>(psn.lowLongOfPSN));
    }
    ProcessSerialNumber scratch{};
    ByteCount size = 0;
    char small[4];
    watch->parameterResults[0] =
        GetEventParameter(event, FOUR_CHAR_CODE("xxxx"), typeProcessSerialNumber, nullptr,
                          sizeof(scratch), nullptr, &scratch);
    watch->parameterResults[1] = GetEventParameter(event, kEventParamProcessID, typeNull, nullptr,
                                                   sizeof(scratch), nullptr, &scratch);
    // The buffer is 4 bytes, while a ProcessSerialNumber holds two 32-bit halves and needs 8.
    watch->parameterResults[2] =
        GetEventParameter(event, kEventParamProcessID, typeProcessSerialNumber, nullptr,
                          sizeof(small), nullptr, small);
    // With no buffer and typeWildCard the call only reports the size, so size should become 8.
    watch->parameterResults[3] =
        GetEventParameter(event, kEventParamProcessID, typeWildCard, nullptr, 0, &size, nullptr);
    watch->parameterResults[4] = size == sizeof(scratch) ? noErr : -1;
    if (watch->giveUp || static_cast<pid_t>(psn.lowLongOfPSN) == watch->awaited) {
        // Record runs on the thread whose loop delivers the event, so this ends that loop and
        // leaves another watcher's running.
        QuitApplicationEventLoop();
    }
    return noErr;
}

class CarbonEventsTest : public ::testing::Test {
protected:
    TestBundle bundle(const std::string& name) {
        return TestBundle(fHome.tree(), name, "com.example." + name, BUNDLE_APP_PATH);
    }

    // Runs a watching thread: it installs the handler, reports that, waits for `go`, then
    // runs its loop.
    std::thread watcher(Watch& watch, std::promise<void>& installed, std::shared_future<void> go) {
        // watch and installed are captured by reference and must outlive the thread. go is copied,
        // so several watchers can wait on the same signal.
        return std::thread([&watch, &installed, go] {
            EventHandlerUPP upp = NewEventHandlerUPP(Record);
            OSStatus status = InstallEventHandler(GetApplicationEventTarget(), upp, 1, &kLaunched,
                                                  &watch, nullptr);
            // Signalled even if the installation failed, or the test would wait forever. The
            // thread then skips the loop and ends.
            installed.set_value();
            go.wait();
            if (status == noErr) {
                watch.loopThread = std::this_thread::get_id();
                RunApplicationEventLoop();
            }
        });
    }

    // Waits for the threads' loops to end; if they do not within the time, makes them give
    // up so that the test can fail instead of hanging.
    void finish(std::vector<Watch*> watches, std::vector<std::thread*> threads) {
        // join() has no time limit, so it runs in a task whose future can be waited on for a
        // limited time.
        auto ended = std::async(std::launch::async, [&] {
            for (std::thread* t : threads) {
                t->join();
            }
        });
        // A launch can be delivered before the test has named it the awaited one (the
        // thread looks between the child's start and the assignment): that loop then waits
        // on, and is ended by one more launch.
        std::optional<TestBundle> waker;
        // Declared outside the loop so that one extra process serves all the watches and stays in
        // scope while the threads are awaited.
        ChildProcess wake;
        for (Watch* w : watches) {
            // Record adds a launch before it compares it with awaited, and awaited is set by now.
            // A launch not yet in the list will therefore still match when it comes; one already
            // there may have been compared too early. If its loop did end in time, the extra
            // launch does no harm.
            if (Saw(*w, w->awaited)) {
                w->giveUp = true;
                if (!waker) {
                    waker.emplace(bundle("Waker"));
                    wake.start({waker->executable()});
                }
            }
        }
        if (ended.wait_for(15s) != std::future_status::ready) {
            ADD_FAILURE() << "the loops did not end";
            for (Watch* w : watches) {
                w->giveUp = true;
            }
            TestBundle late = bundle("LateWaker");
            ChildProcess lateWake;
            lateWake.start({late.executable()});
            ended.wait();
        }
    }

    static bool Saw(Watch& watch, pid_t pid) {
        std::lock_guard<std::mutex> guard(watch.lock);
        return std::find(watch.launched.begin(), watch.launched.end(), pid) != watch.launched.end();
    }

    TestSupport::TemporaryHome fHome;
};

TEST_F(CarbonEventsTest, LaunchesFromTheInstallationOnAreDeliveredOnTheLoopsThread) {
    TestBundle before = bundle("Before");
    TestBundle during = bundle("During");
    ChildProcess earlier, launched;
    // Started before the handler is installed, so it must not be reported as a launch.
    ASSERT_TRUE(earlier.start({before.executable()}));

    Watch watch;
    std::promise<void> installed, go;
    std::thread thread = watcher(watch, installed, go.get_future().share());
    installed.get_future().wait();
    // Started after the installation but before the loop runs: still a launch.
    ASSERT_TRUE(launched.start({during.executable()}));
    // Set before go, so the loop cannot deliver this launch before its process ID is known.
    watch.awaited = launched.pid();
    go.set_value();
    finish({&watch}, {&thread});

    EXPECT_TRUE(Saw(watch, launched.pid()));
    EXPECT_FALSE(Saw(watch, earlier.pid()));
    EXPECT_EQ(watch.deliveredOn, watch.loopThread);
    EXPECT_EQ(watch.parameterResults[0], eventParameterNotFoundErr);
    EXPECT_EQ(watch.parameterResults[1], errAECoercionFail);
    EXPECT_EQ(watch.parameterResults[2], paramErr);
    EXPECT_EQ(watch.parameterResults[3], noErr);
    EXPECT_EQ(watch.parameterResults[4], noErr);
}

TEST_F(CarbonEventsTest, TwoWaitingThreadsEachReceiveEveryLaunchAndEachEndsItsOwnLoop) {
    TestBundle app = bundle("Shared");
    Watch first, second;
    std::promise<void> firstInstalled, secondInstalled, go;
    std::shared_future<void> started = go.get_future().share();
    std::thread a = watcher(first, firstInstalled, started);
    std::thread b = watcher(second, secondInstalled, started);
    firstInstalled.get_future().wait();
    secondInstalled.get_future().wait();
    // Unlike in the test above, the loops are released before the process starts, so the launch
    // may reach them while they are already running.
    go.set_value();

    ChildProcess launched;
    // No process has the ID -1, so neither loop ends on a match until the real ID is stored below.
    // A launch delivered in between is still recorded, and finish() then ends that loop.
    first.awaited = -1;
    second.awaited = -1;
    ASSERT_TRUE(launched.start({app.executable()}));
    first.awaited = launched.pid();
    second.awaited = launched.pid();
    finish({&first, &second}, {&a, &b});

    EXPECT_TRUE(Saw(first, launched.pid()));
    EXPECT_TRUE(Saw(second, launched.pid()));
}

TEST_F(CarbonEventsTest, InstallingRefusesBadArguments) {
    EventHandlerUPP upp = NewEventHandlerUPP(Record);
    Watch watch;
    EventHandlerRef ref = nullptr;
    // Each call has one bad argument: no target, no handler, or an event count of zero. A refusal
    // must also leave ref untouched, which is checked after all three.
    EXPECT_EQ(InstallEventHandler(nullptr, upp, 1, &kLaunched, &watch, &ref), paramErr);
    EXPECT_EQ(
        InstallEventHandler(GetApplicationEventTarget(), nullptr, 1, &kLaunched, &watch, &ref),
        paramErr);
    EXPECT_EQ(InstallEventHandler(GetApplicationEventTarget(), upp, 0, &kLaunched, &watch, &ref),
              paramErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(GetEventParameter(nullptr, kEventParamProcessID, typeProcessSerialNumber, nullptr, 0,
                                nullptr, nullptr),
              paramErr);
}

} // namespace
