// First-match notifications delivered on a run loop.

#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <vector>

namespace {

using TestSupport::SimulatorProcess;

// Registers for arrivals of IOUSBDevice and checks when callbacks come and which devices they
// bring. start() puts the port's source on the current run loop and registers arrived() with the
// Watcher as its context; draining the iterator then arms the notification. The tests attach
// devices and call runLoopFor, inside which arrived() counts the call, drains again unless told
// not to, and stops the loop. Callbacks run on the thread that runs the loop, so the counters need
// no lock.
struct Watcher {
    IONotificationPortRef port = nullptr;
    io_iterator_t iterator = 0;
    int callbacks = 0;
    std::vector<int32_t> locations; // of every device the iterator yielded
    bool drainInCallback = true;

    static void arrived(void* refCon, io_iterator_t iterator) {
        auto* self = static_cast<Watcher*>(refCon);
        ++self->callbacks;
        if (self->drainInCallback) {
            self->drain(iterator);
        }
        // Ends the run early, which makes the five seconds the tests pass to runLoopFor an upper
        // limit rather than a fixed delay.
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
    void drain(io_iterator_t it) {
        while (io_object_t device = IOIteratorNext(it)) {
            // A device without a readable locationID is still listed, as -1, so the list length
            // always equals the number of devices yielded.
            SInt32 location = -1;
            if (CFTypeRef value =
                    IORegistryEntryCreateCFProperty(device, CFSTR("locationID"), nullptr, 0)) {
                CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &location);
                CFRelease(value);
            }
            locations.push_back(location);
            IOObjectRelease(device);
        }
    }
    void start() {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        ASSERT_NE(port, nullptr);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        // The registration keeps a raw pointer to this Watcher, so the Watcher must stay in place
        // until stop() has destroyed the port.
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                                   IOServiceMatching("IOUSBDevice"), arrived, this,
                                                   &iterator),
                  kIOReturnSuccess);
    }
    // Each member is cleared once released, so a test may destroy the port itself, set it to null
    // and still call stop() for the iterator.
    void stop() {
        if (port != nullptr) {
            IONotificationPortDestroy(port);
            port = nullptr;
        }
        if (iterator != 0) {
            IOObjectRelease(iterator);
            iterator = 0;
        }
    }
};

void runLoopFor(double seconds) {
    // With false the loop goes on after handling a source, until the time is up or arrived() stops
    // it.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false);
}

TEST(IOKitNotification, PresentDevicesFirstThenEachArrivalOnTheRunLoop) {
    SimulatorProcess sim;
    sim.attach({"--location", "0x100"});
    sim.attach({"--location", "0x200"});
    Watcher watcher;
    watcher.start();
    watcher.drain(watcher.iterator); // what is present, and arms the notification
    EXPECT_EQ(watcher.locations, (std::vector<int32_t>{0x100, 0x200}));
    EXPECT_EQ(watcher.callbacks, 0);

    sim.attach({"--location", "0x300"});
    runLoopFor(5);
    EXPECT_EQ(watcher.callbacks, 1);
    sim.attach({"--location", "0x400"});
    runLoopFor(5);
    EXPECT_EQ(watcher.callbacks, 2);
    EXPECT_EQ(watcher.locations, (std::vector<int32_t>{0x100, 0x200, 0x300, 0x400}));
    watcher.stop();
}

TEST(IOKitNotification, ArmedOnlyOnceTheIteratorIsDrained) {
    SimulatorProcess sim;
    sim.attach({"--location", "0x100"});
    Watcher watcher;
    watcher.drainInCallback = false;
    watcher.start();
    sim.attach({"--location", "0x200"});
    runLoopFor(0.3);
    EXPECT_EQ(watcher.callbacks, 0); // never drained: not armed
    watcher.drain(watcher.iterator);
    EXPECT_EQ(watcher.locations, (std::vector<int32_t>{0x100, 0x200}));
    sim.attach({"--location", "0x300"});
    runLoopFor(5);
    EXPECT_EQ(watcher.callbacks, 1);
    sim.attach({"--location", "0x400"});
    runLoopFor(0.3);
    EXPECT_EQ(watcher.callbacks, 1); // the callback did not drain
    watcher.stop();
}

TEST(IOKitNotification, EveryPortThatAskedIsTold) {
    SimulatorProcess sim;
    Watcher first;
    Watcher second;
    first.start();
    second.start();
    first.drain(first.iterator);
    second.drain(second.iterator);
    sim.attach();
    runLoopFor(5);
    // arrived() stops the loop at the first callback, so the other port's message may still be
    // waiting; a second run picks it up.
    if (first.callbacks + second.callbacks < 2) {
        runLoopFor(5);
    }
    EXPECT_EQ(first.callbacks, 1);
    EXPECT_EQ(second.callbacks, 1);
    first.stop();
    second.stop();
}

TEST(IOKitNotification, DestroyingThePortRemovesItsSource) {
    SimulatorProcess sim;
    Watcher watcher;
    watcher.start();
    watcher.drain(watcher.iterator);
    CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(watcher.port);
    // The extra reference keeps the source valid for the check made after its port is destroyed.
    CFRetain(source);
    IONotificationPortDestroy(watcher.port);
    watcher.port = nullptr;
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode));
    CFRelease(source);
    sim.attach();
    runLoopFor(0.2);
    EXPECT_EQ(watcher.callbacks, 0);
    const size_t names = PlatformMachLivePortNameCount();
    watcher.stop();
    // The port is already gone, so stop() releases the iterator alone and exactly one name
    // disappears.
    EXPECT_EQ(PlatformMachLivePortNameCount(), names - 1);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time are added, whole seconds first and then microseconds: 1 s and 250000 us
    // give 1.25.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(IOKitNotification, SourceFallsQuietWhenTheSimulatorIsLost) {
    SimulatorProcess sim;
    Watcher watcher;
    watcher.start();
    watcher.drain(watcher.iterator);
    sim.kill();
    const double before = cpuSeconds();
    runLoopFor(0.5);
    // A loop that spun would burn close to the full 0.5 s of the run; half of that leaves room for
    // ordinary work.
    EXPECT_LT(cpuSeconds() - before, 0.25); // no spinning on the closed channel
    EXPECT_EQ(watcher.callbacks, 0);
    watcher.stop();
}

} // namespace
