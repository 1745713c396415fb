// The simulated world driven in-process: devices come and go without leaving anything
// behind, and the driver keeps its record, faults and call log across re-enumerations.

#include "Simulator.h"

#include <IOKit/IOReturn.h>

#include <gtest/gtest.h>

namespace {

using namespace IOKitServer;

TEST(SimulatorWorld, ThousandsOfAttachDetachCyclesLeaveNothing) {
    Simulator simulator;
    // The baseline is taken before the first attach, so the comparison at the end counts only what
    // the cycles left behind.
    const size_t entries = simulator.registry().liveCount();
    for (int i = 0; i < 3000; ++i) {
        DeviceOptions options;
        // Six successive passes cover each pairing of the three driver values with and without a
        // grandchild: i = 4 gives value 1 with one, i = 5 gives value 2 without.
        options.driver = static_cast<DriverKind>(i % 3);
        options.audioGrandchild = i % 2 == 0;
        const auto id = simulator.attach(options);
        ASSERT_TRUE(id);
        const auto device = simulator.device(*id);
        // Posting right before the detach makes each cycle tear down a device that has just been
        // used, not an idle one.
        simulator.post(*device, {{1, 0, 0, 0}});
        simulator.detach(*device);
    }
    EXPECT_EQ(simulator.registry().liveCount(), entries);
    EXPECT_TRUE(simulator.devices().empty());
}

TEST(SimulatorWorld, TheDeviceKeepsItsStateAcrossReEnumeration) {
    Simulator simulator;
    DeviceOptions options;
    options.reenumerateDelay = 0;
    options.faults = {"refuse-open:3"};
    const auto id = simulator.attach(options);
    ASSERT_TRUE(id);
    auto device = simulator.device(*id);
    const MethodCall open{0, 0, 0, 0, 0};
    uint32_t count = 0;
    uint64_t size = 0;
    // The open has to fail here: it shows the fault at work and puts the one entry in the call log
    // that must outlive the re-enumeration.
    EXPECT_NE(device->callMethod(true, open, nullptr, nullptr, nullptr, count, nullptr, size,
                                 simulator.now()),
              kIOReturnSuccess);
    simulator.reenumerate(*device);
    // Even with a delay of 0 the device is not back when reenumerate returns, so its record is
    // read while it is detached.
    EXPECT_FALSE(device->isAttached());
    EXPECT_EQ(simulator.registry().liveCount(), 0u); // nothing below the root
    EXPECT_EQ(device->faults().describe().size(), 1u);
    EXPECT_EQ(device->calls().size(), 1u);
    EXPECT_EQ(device->reenumerations(), 1);
}

TEST(SimulatorWorld, AttachRejectsUnknownFaults) {
    Simulator simulator;
    DeviceOptions options;
    options.faults = {"explode"};
    const auto id = simulator.attach(options);
    ASSERT_FALSE(id);
    // The error has to name the rejected fault, so that a caller who passed several can tell which
    // one was wrong.
    EXPECT_NE(id.error().context().find("explode"), std::string::npos);
    EXPECT_TRUE(simulator.devices().empty());
}

} // namespace
