// Qt's event loop drives the main CFRunLoop: timers and I/O Kit notifications arrive on
// the main thread beside window events, each callout in an autorelease pool of its own.

#include "AppKitTestSupport.h"

#include <IOKit/IOKitLib.h>

#include "SimulatorProcess.h"

#include <QEventLoop>
#include <QTimer>

#include <gmock/gmock.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// On Linux the main thread's id equals the process id, and no other thread's does.
bool OnMainThread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// Runs the Qt loop until done() holds or ten seconds pass.
bool RunUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (done()) {
            loop.quit();
        }
    });
    // The condition is looked at every 5 ms from inside the loop, so it runs on the main thread
    // between the events it waits for.
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Asked once more, so the result tells whether the condition held or the time ran out.
    return done();
}

// A timer target that counts its ticks. It can also make short-lived objects of its own class,
// whose destructor counts them in released, to show when an autorelease pool is drained.
class Counter : public NSObject {
    OBJC_INTERFACE(Counter);

public:
    static Retained<Counter> init() { return Retained<Counter>::adopt(new Counter()); }
    void Tick() {
        ++ticks;
        // Once false it stays false, so a single tick on another thread is enough to fail the
        // check.
        onMainThread = onMainThread && OnMainThread();
        if (autoreleaseEachTick) {
            (new Counter(&released))->autorelease();
        }
    }
    int ticks = 0;
    bool onMainThread = true;
    bool autoreleaseEachTick = false;
    int released = 0;

private:
    Counter() = default;
    explicit Counter(int* releasedCount) : fReleased(releasedCount) {}
    ~Counter() override {
        if (fReleased != nullptr) {
            ++*fReleased;
        }
    }
    int* fReleased = nullptr;
};

struct Arrivals {
    int count = 0;
    bool onMainThread = true;
    static void Arrived(void* refCon, io_iterator_t iterator) {
        auto* self = static_cast<Arrivals*>(refCon);
        // The iterator must be emptied each time, because I/O Kit sends no further notification
        // until it is. IOIteratorNext hands over a reference with each device, which is released
        // here.
        while (io_object_t device = IOIteratorNext(iterator)) {
            ++self->count;
            IOObjectRelease(device);
        }
        self->onMainThread = self->onMainThread && OnMainThread();
    }
};

TEST(MainLoopTest, TimersAndIOKitNotificationsRunOnTheMainThreadBesideWindowEvents) {
    AppKitTest::StartApplication();
    TestSupport::SimulatorProcess sim;
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    ASSERT_NE(port, nullptr);
    CFRunLoopAddSource(CFRunLoopGetMain(), IONotificationPortGetRunLoopSource(port),
                       kCFRunLoopDefaultMode);
    Arrivals arrivals;
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                               IOServiceMatching("IOUSBDevice"), Arrivals::Arrived,
                                               &arrivals, &iterator),
              kIOReturnSuccess);
    // Called by hand once to empty the new iterator, which arms the notification. No device is
    // attached yet, so the count stays 0.
    Arrivals::Arrived(&arrivals, iterator);
    EXPECT_EQ(arrivals.count, 0);

    Retained<Counter> counter = Counter::init();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        0.02, counter.get(), SELECTOR(Tick), nil, YES);
    sim.attach();
    EXPECT_TRUE(RunUntil([&]() { return arrivals.count == 1 && counter->ticks >= 3; }));
    // A second device shows that the callback armed the notification again.
    sim.attach();
    EXPECT_TRUE(RunUntil([&]() { return arrivals.count == 2; }));
    EXPECT_TRUE(arrivals.onMainThread);
    EXPECT_TRUE(counter->onMainThread);

    timer->invalidate();
    int ticks = counter->ticks;
    QEventLoop pause;
    // 100 ms is five periods of the timer, time enough for a tick if it were still running.
    QTimer::singleShot(100, &pause, &QEventLoop::quit);
    pause.exec();
    EXPECT_EQ(counter->ticks, ticks);
    // The arrivals are on the stack, so the port goes before the test returns and no callback can
    // reach them afterwards.
    IONotificationPortDestroy(port);
    IOObjectRelease(iterator);
}

TEST(MainLoopTest, EachTimerRunDrainsItsOwnPool) {
    AppKitTest::StartApplication();
    Retained<Counter> counter = Counter::init();
    counter->autoreleaseEachTick = true;
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        0.01, counter.get(), SELECTOR(Tick), nil, YES);
    EXPECT_TRUE(RunUntil([&]() { return counter->ticks >= 3; }));
    timer->invalidate();
    // Each tick autoreleases one object. If a pool were shared by several ticks or drained later,
    // released would lag behind.
    EXPECT_EQ(counter->released, counter->ticks);
}

TEST(MainLoopTest, AOneShotTimerFiresOnceAndHoldsItsUserInfoNotItsTarget) {
    AppKitTest::StartApplication();
    Retained<Counter> counter = Counter::init();
    Retained<Counter> info = Counter::init();
    NSUInteger targetCount = counter->retainCount();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        0.01, counter.get(), SELECTOR(Tick), info.get(), NO);
    // The timer does not retain its target, so the counter must outlive it. The user info is
    // retained: its count goes from 1 to 2 and is back at 1 after the timer has fired.
    EXPECT_EQ(counter->retainCount(), targetCount);
    EXPECT_EQ(info->retainCount(), 2u);
    EXPECT_EQ(timer->userInfo(), info.get());
    EXPECT_TRUE(RunUntil([&]() { return counter->ticks == 1; }));
    QEventLoop pause;
    // Five more intervals, in which a repeating timer would have ticked again.
    QTimer::singleShot(50, &pause, &QEventLoop::quit);
    pause.exec();
    EXPECT_EQ(counter->ticks, 1);
    EXPECT_EQ(info->retainCount(), 1u);
}

TEST(MainLoopTest, TimersWaitWhileAWindowsFrameIsAnimated) {
    AppKitTest::StartApplication();
    Retained<Recorder> recorder = Recorder::init();
    auto file = AppKitTest::LoadFixture("Controls.ui", recorder.get());
    ASSERT_TRUE(file);
    NSWindow* window = file->firstWindow();
    window->makeKeyAndOrderFront(nil);
    Retained<Counter> counter = Counter::init();
    NSTimer* timer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        0.005, counter.get(), SELECTOR(Tick), nil, YES);
    NSRect frame = window->frame();
    frame.size.height += 50;
    window->setFrame_display_animate(frame, YES, YES);
    // No tick came during the animated resize, although the timer was already scheduled; the first
    // arrives once the loop runs below.
    EXPECT_EQ(counter->ticks, 0);
    EXPECT_TRUE(RunUntil([&]() { return counter->ticks >= 1; }));
    timer->invalidate();
}

} // namespace

// Makes Tick reachable by the selector the timers are given. It has no colon because the method
// takes no argument.
OBJC_IMPLEMENTATION(Counter, NSObject) {
    method("Tick", &Counter::Tick);
}
