// The monitor and the service inside the test process, against a private simulator:
// what is reported when, and what happens during construction.

#include "DaemonWorld.h"

#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"
#include "VeltoDaemon/ConfigurationService.h"
#include "VeltoDaemon/OrvaneUsbDeviceMonitor.h"
#include "VeltoDaemon/PDeviceObserver.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Mach/mach.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

// Notes the location of every device reported to it.
class RecordingObserver : public PDeviceObserver {
public:
    // A location that can't be read is noted as 0 rather than dropped, so the number of entries
    // equals the number of reports. The pointer is used unchecked and must not be null.
    void DeviceAdded(OrvaneShDrVeltoUsbDeviceEntry* device) override {
        uint32_t location = 0;
        locations.push_back(device->GetLocationId(&location) ? location : 0);
    }
    std::vector<uint32_t> locations;
};

uint32_t Location(SimulatorCommands& sim, uint32_t id) {
    return static_cast<uint32_t>(sim.device(id)["location"].integer());
}

// Runs for the whole span, since the false argument keeps the loop going after a source has been
// handled; 20 ms becomes 0.02 s. If the mode has no source or timer, the call returns at once, so
// this can't stand in for a sleep.
void RunLoopFor(std::chrono::milliseconds span) {
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, span.count() / 1000.0, false);
}

} // namespace

// Of the four devices attached, one has another vendor and one has no vendor ID, so just a and b
// are expected. The test runs no run loop, so both must be reported from inside Start.
TEST(OrvaneUsbDeviceMonitor, ReportsTheVendorsDevicesPresentAtStartInOrderBeforeStartReturns) {
    DaemonWorld world;
    SimulatorCommands& sim = world.sim();
    uint32_t a = sim.attach();
    sim.attach({"--vendor", "0x05ac"});
    sim.attach({"--omit", "idVendor"});
    uint32_t b = sim.attach({"--product", "0x2014", "--driver", "none"});
    // Counted after the attachments and before the monitor exists, so that a difference at the end
    // comes from the block in between.
    size_t namesBefore = PlatformMachLivePortNameCount();
    {
        // Declared before the monitor and so destroyed after it, because the monitor is given the
        // observer's bare address.
        RecordingObserver observer;
        Retained<OrvaneUsbDeviceMonitor> monitor =
            OrvaneUsbDeviceMonitor::initWithObserver(&observer);
        EXPECT_TRUE(monitor->Start());
        // The product is the observer's business, not the monitor's.
        EXPECT_EQ(observer.locations, (std::vector<uint32_t>{Location(sim, a), Location(sim, b)}));

        EXPECT_FALSE(monitor->Start()) << "already running";
        EXPECT_EQ(observer.locations.size(), 2u) << "a second Start reports nothing";
    }
    // Every object the iterator yielded was given back, handed to an entry or not.
    EXPECT_EQ(PlatformMachLivePortNameCount(), namesBefore);
}

TEST(OrvaneUsbDeviceMonitor, ReportsLaterArrivalsOnlyFromTheRunLoopAndOnlyWhileRunning) {
    DaemonWorld world;
    SimulatorCommands& sim = world.sim();
    RecordingObserver observer;
    Retained<OrvaneUsbDeviceMonitor> monitor = OrvaneUsbDeviceMonitor::initWithObserver(&observer);
    monitor->Stop(); // never started: nothing to do
    EXPECT_FALSE(monitor->IsRunning());
    ASSERT_TRUE(monitor->Start());
    EXPECT_TRUE(observer.locations.empty());

    uint32_t later = sim.attach();
    EXPECT_TRUE(observer.locations.empty()) << "not outside the run loop";
    // The condition has to turn the run loop itself: the arrival is delivered from there, so
    // merely waiting would run into the time limit.
    ASSERT_TRUE(DaemonWorld::waitUntil([&] {
        RunLoopFor(20ms);
        return !observer.locations.empty();
    }));
    EXPECT_EQ(observer.locations, std::vector<uint32_t>{Location(sim, later)});

    monitor->Stop();
    EXPECT_FALSE(monitor->IsRunning());
    uint32_t unseen = sim.attach();
    RunLoopFor(200ms);
    EXPECT_EQ(observer.locations.size(), 1u) << "nothing after Stop";

    // Start after Stop starts afresh and reports what is there now.
    ASSERT_TRUE(monitor->Start());
    // The list is never cleared: the first entry is the run loop's report from before Stop, the
    // other two come from this Start, which reports the still attached device again along with the
    // one that went unseen.
    EXPECT_EQ(observer.locations, (std::vector<uint32_t>{Location(sim, later), Location(sim, later),
                                                         Location(sim, unseen)}));
}

TEST(OrvaneUsbDeviceMonitor, WithoutTheIOKitStartFailsAndSaysWhy) {
    TemporaryHome home;
    SimulatorProcess absent(false);
    RecordingObserver observer;
    Retained<OrvaneUsbDeviceMonitor> monitor = OrvaneUsbDeviceMonitor::initWithObserver(&observer);
    EXPECT_FALSE(monitor->Start());
    EXPECT_FALSE(monitor->IsRunning());
    EXPECT_STREQ(monitor->GetErrorDescription(), "Failed to get master port\n");
}

TEST(ConfigurationService, AVeltoPresentAtConstructionIsConfiguredBeforeAnyRunLoop) {
    DaemonWorld world;
    uint32_t id = world.sim().attach();
    Retained<ConfigurationService> service = ConfigurationService::init();
    ASSERT_TRUE(service);
    // No run loop has run in this process: the push happened inside construction.
    EXPECT_EQ(world.sim().pushes(id), 1u);
    EXPECT_EQ(world.record(id), kDefaultsNotLoaded);
    service.reset();
    Json device = world.sim().device(id);
    EXPECT_EQ(device["connections"].integer(), 0) << "destruction disconnects";
}

TEST(ConfigurationService, SixRefusedConnectionsTakeAtLeastOneAndAHalfSeconds) {
    DaemonWorld world;
    uint32_t id = world.sim().attach({"--fault", "refuse-open:6"});
    auto started = std::chrono::steady_clock::now();
    Retained<ConfigurationService> service = ConfigurationService::init();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(service);
    EXPECT_GE(took, 1500ms) << "six attempts, each followed by 250 ms";
    // Call 0 is the attempt to open the connection. The fault refuses exactly six, so a seventh
    // attempt would get through and appear here as a seventh call.
    EXPECT_EQ(world.sim().callsOf(id, 0).size(), 6u);
    EXPECT_EQ(world.sim().pushes(id), 0u);
}

TEST(ConfigurationService, OnlyAFirstArgumentOfExactlyDashVOrDashCapitalVAsksForTheVersion) {
    DaemonWorld world;
    char program[] = "VeltoDaemon";
    char capital[] = "-V";
    char small[] = "-v";
    char longer[] = "-Vx";
    char* capitalArgs[] = {program, capital, nullptr};
    char* smallArgs[] = {program, small, nullptr};
    char* longerArgs[] = {program, longer, nullptr};
    struct Case {
        int argc;
        char** argv;
        bool built;
        const char* printed;
    } cases[] = {
        {2, capitalArgs, false, "1.8.1\n"},
        {2, smallArgs, false, "1.8.1\n"},
        {1, capitalArgs, true, ""}, // the count says there is no argument
        {2, longerArgs, true, ""},
        {2, nullptr, true, ""}, // initArg: with a count and no vector
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // Yields null when the version was asked for and a service otherwise. That service goes at
        // the end of each round, before the next one is built.
        Retained<ConfigurationService> service = ConfigurationService::initArg(c.argc, c.argv);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.argc;
        EXPECT_EQ(static_cast<bool>(service), c.built) << c.argc;
    }
    // Called with the count alone, which must build a service just as the null vector does above.
    EXPECT_TRUE(ConfigurationService::initArg(2));
}

TEST(ConfigurationService, ANullArrivalClearsTheOneReenumerationOfTheRun) {
    DaemonWorld world;
    // The generic driver is named for the return too, so the device does not come back under the
    // primary one and get configured in the middle of the test.
    uint32_t first = world.sim().attach({"--driver", "generic", "--after-reenumerate", "generic"});
    Retained<ConfigurationService> service = ConfigurationService::init();
    ASSERT_TRUE(service);
    EXPECT_TRUE(ConfigurationService::IsReenumerated());
    EXPECT_EQ(world.sim().device(first)["reenumerations"].integer(), 1);

    service->DeviceAdded(nullptr);
    EXPECT_FALSE(ConfigurationService::IsReenumerated());
    // Its re-enumeration proves that the flag was really cleared: while it is set, another device
    // under a generic driver is left alone. The run loop must turn for the arrival to reach the
    // service.
    uint32_t second = world.sim().attach({"--driver", "generic"});
    ASSERT_TRUE(DaemonWorld::waitUntil([&] {
        RunLoopFor(20ms);
        return world.sim().device(second)["reenumerations"].integer() == 1;
    }));
}
