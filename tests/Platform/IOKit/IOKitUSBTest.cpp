// The USB device plug-in: exclusive open, holds by other clients, re-enumeration, and
// the reference rules of creating and destroying a plug-in.

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using TestSupport::SimulatorProcess;

// A name that is no longer held is expected to read as 0, which the release loop in the destroy
// status test relies on to end.
mach_port_urefs_t refs(mach_port_t name) {
    mach_port_urefs_t count = 0;
    mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &count);
    return count;
}

// The caller owns one reference to the result, and the reference counts checked in the tests start
// from that 1.
io_service_t firstDevice() {
    return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"));
}

// Holds the plug-in and the device interface obtained from it, but has no destructor. A test goes
// through create(), query() and releaseDevice() in that order, and then destroys the plug-in
// itself, because the retain before it and the resulting status are part of what is tested.
struct Plugin {
    IOCFPlugInInterface** plugin = nullptr;
    IOUSBDeviceInterface187** device = nullptr;

    // May be called again after a failure, as the staged failures test does.
    IOReturn create(io_service_t service) {
        SInt32 score = 0;
        return IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID,
                                                 kIOCFPlugInInterfaceID, &plugin, &score);
    }
    // Needs a successful create() first, since it calls through `plugin` unchecked.
    HRESULT query() {
        return (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187),
                                         reinterpret_cast<LPVOID*>(&device));
    }
    // Does nothing if query() never succeeded, and clearing the pointer keeps a second call from
    // releasing twice.
    void releaseDevice() {
        if (device != nullptr) {
            (*device)->Release(device);
            device = nullptr;
        }
    }
};

TEST(IOKitUSB, CreatingAPlugInLeavesTheServiceReferencesAndDestroyingGivesOneBack) {
    SimulatorProcess sim;
    sim.attach();
    const io_service_t service = firstDevice();
    ASSERT_NE(service, 0u);
    Plugin p;
    ASSERT_EQ(p.create(service), kIOReturnSuccess);
    EXPECT_EQ(refs(service), 1u);
    ASSERT_EQ(p.query(), S_OK);
    p.releaseDevice();
    IOObjectRetain(service); // the caller's retain before destroying
    EXPECT_EQ(IODestroyPlugInInterface(p.plugin), kIOReturnSuccess);
    // The lookup gives 1 and the retain makes it 2; destroying gives one back, so 1 is left for
    // the final release.
    EXPECT_EQ(refs(service), 1u);
    IOObjectRelease(service);
}

TEST(IOKitUSB, DestroyStatusDecidesWhetherAReferenceIsGivenBack) {
    struct Case {
        const char* fault;
        IOReturn status;
        mach_port_urefs_t refsAfter;
    };
    // Each case starts from 2 references, one from the lookup and one from the retain. No-device
    // and not-open still give one back and leave 1; the general error gives none back and leaves
    // 2.
    const Case cases[] = {
        {"destroy-plugin:0xE00002C0", kIOReturnNoDevice, 1},
        {"destroy-plugin:0xE00002CD", kIOReturnNotOpen, 1},
        {"destroy-plugin:0xE00002BC", kIOReturnError, 2},
    };
    for (const Case& c : cases) {
        // A fresh simulator for each case, so that only this case's fault is staged.
        SimulatorProcess sim;
        sim.attach({"--fault", c.fault});
        const io_service_t service = firstDevice();
        Plugin p;
        ASSERT_EQ(p.create(service), kIOReturnSuccess);
        IOObjectRetain(service);
        EXPECT_EQ(IODestroyPlugInInterface(p.plugin), c.status) << c.fault;
        EXPECT_EQ(refs(service), c.refsAfter) << c.fault;
        // One or two references are left depending on the case, so the loop releases until none
        // remain.
        while (refs(service) > 0) {
            IOObjectRelease(service);
        }
    }
}

TEST(IOKitUSB, OpenIsExclusiveAndHoldsEnd) {
    SimulatorProcess sim;
    // The 30 second hold is far longer than the test needs, so the first open is refused until the
    // hold command with 0 ends it.
    const uint32_t id = sim.attach({"--hold", "30"});
    const std::string d = std::to_string(id);
    const io_service_t service = firstDevice();
    Plugin first;
    Plugin second;
    ASSERT_EQ(first.create(service), kIOReturnSuccess);
    ASSERT_EQ(second.create(service), kIOReturnSuccess);
    ASSERT_EQ(first.query(), S_OK);
    ASSERT_EQ(second.query(), S_OK);
    EXPECT_EQ((*first.device)->USBDeviceOpen(first.device), kIOReturnExclusiveAccess);
    EXPECT_TRUE(sim.device(id)["held"].boolean());
    sim.command({"hold", d, "0"}); // the other client lets go
    EXPECT_EQ((*first.device)->USBDeviceOpen(first.device), kIOReturnSuccess);
    EXPECT_TRUE(sim.device(id)["open"].boolean());
    // Both plug-ins belong to this process and to the same service, yet the second is refused
    // until the first closes: exclusiveness goes by plug-in, not by process.
    EXPECT_EQ((*second.device)->USBDeviceOpen(second.device), kIOReturnExclusiveAccess);
    EXPECT_EQ((*first.device)->USBDeviceClose(first.device), kIOReturnSuccess);
    EXPECT_EQ((*second.device)->USBDeviceOpen(second.device), kIOReturnSuccess);
    EXPECT_EQ((*second.device)->USBDeviceClose(second.device), kIOReturnSuccess);
    sim.command({"hold", d, "0.3"});
    EXPECT_EQ((*first.device)->USBDeviceOpen(first.device), kIOReturnExclusiveAccess);
    // 400 ms outlasts the 0.3 second hold, so the next open succeeds without a command to end it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ((*first.device)->USBDeviceOpen(first.device), kIOReturnSuccess); // it ran out
    EXPECT_EQ((*first.device)->USBDeviceClose(first.device), kIOReturnSuccess);
    // Each destroy is paired with its own retain, which leaves the reference from firstDevice()
    // for the release after the loop.
    for (Plugin* p : {&first, &second}) {
        p->releaseDevice();
        IOObjectRetain(service);
        IODestroyPlugInInterface(p->plugin);
    }
    IOObjectRelease(service);
}

TEST(IOKitUSB, ReEnumerationBringsTheDeviceBackAsNewEntriesUnderTheNextDriver) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach(
        {"--driver", "generic", "--reenumerate-delay", "0.2", "--after-reenumerate", "primary"});
    const io_service_t service = firstDevice();
    uint64_t before = 0;
    IORegistryEntryGetRegistryEntryID(service, &before);
    Plugin p;
    ASSERT_EQ(p.create(service), kIOReturnSuccess);
    ASSERT_EQ(p.query(), S_OK);
    // Re-enumeration is refused until this plug-in has the device open.
    EXPECT_EQ((*p.device)->USBDeviceReEnumerate(p.device, 0), kIOReturnNotOpen);
    ASSERT_EQ((*p.device)->USBDeviceOpen(p.device), kIOReturnSuccess);
    EXPECT_EQ((*p.device)->USBDeviceReEnumerate(p.device, 0), kIOReturnSuccess);
    // Has to be read within the 0.2 second delay, while the device is still away.
    EXPECT_FALSE(sim.device(id)["attached"].boolean());
    // The device left while it was open, so closing reports that it is gone. Destroying the
    // plug-in still succeeds and gives back its reference.
    EXPECT_EQ((*p.device)->USBDeviceClose(p.device), kIOReturnNoDevice);
    p.releaseDevice();
    IOObjectRetain(service);
    EXPECT_EQ(IODestroyPlugInInterface(p.plugin), kIOReturnSuccess);
    EXPECT_EQ(refs(service), 1u);
    IOObjectRelease(service);

    auto state = sim.device(id);
    // Polls for at most 500 times 10 ms, about five seconds, and stops as soon as the device is
    // back. The state is a snapshot and must be fetched again each round.
    for (int i = 0; i < 500 && !state["attached"].boolean(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = sim.device(id);
    }
    EXPECT_TRUE(state["attached"].boolean());
    EXPECT_EQ(state["reenumerations"].integer(), 1);
    EXPECT_EQ(state["driver"].string(), "primary");
    EXPECT_EQ(state["driverType"].string(), "Primary");
    const io_service_t again = firstDevice();
    uint64_t after = 0;
    IORegistryEntryGetRegistryEntryID(again, &after);
    // The returned device has a new registry ID, so a client has to look it up again instead of
    // keeping the old service.
    EXPECT_NE(after, before);
    IOObjectRelease(again);
}

TEST(IOKitUSB, StagedFailures) {
    SimulatorProcess sim;
    // Each of these faults fails one call and is then used up: the first create() fails and the
    // second succeeds, and query() does the same.
    const uint32_t id = sim.attach({"--fault", "plugin-create", "--fault", "query-interface"});
    const io_service_t service = firstDevice();
    Plugin p;
    EXPECT_NE(p.create(service), kIOReturnSuccess);
    ASSERT_EQ(p.create(service), kIOReturnSuccess);
    EXPECT_NE(p.query(), S_OK);
    EXPECT_EQ(p.device, nullptr);
    ASSERT_EQ(p.query(), S_OK);
    sim.command({"fault", std::to_string(id), "usb-open:0xE00002BC"});
    EXPECT_EQ((*p.device)->USBDeviceOpen(p.device), kIOReturnError);
    sim.command({"fault", std::to_string(id), "clear"});
    sim.command({"fault", std::to_string(id), "reenumerate"});
    // Must succeed, because on a device that is not open the re-enumeration would fail for that
    // reason and not because of the staged fault.
    ASSERT_EQ((*p.device)->USBDeviceOpen(p.device), kIOReturnSuccess);
    EXPECT_NE((*p.device)->USBDeviceReEnumerate(p.device, 0), kIOReturnSuccess);
    // A failed re-enumeration leaves the device attached and open, so the close succeeds here,
    // where after a real one it reports no device.
    EXPECT_TRUE(sim.device(id)["attached"].boolean());
    EXPECT_EQ((*p.device)->USBDeviceClose(p.device), kIOReturnSuccess);

    IOUSBInterfaceInterface183** interface = nullptr;
    ASSERT_EQ((*p.plugin)->QueryInterface(p.plugin,
                                          CFUUIDGetUUIDBytes(kIOUSBInterfaceInterfaceID183),
                                          reinterpret_cast<LPVOID*>(&interface)),
              S_OK);
    io_service_t device = 0;
    EXPECT_EQ((*interface)->GetDevice(interface, &device), kIOReturnSuccess);
    // The interface hands back the very name the plug-in was created from, and the test releases
    // one reference for it separately from its own.
    EXPECT_EQ(device, service);
    IOObjectRelease(device);
    (*interface)->Release(interface);
    p.releaseDevice();
    IOObjectRetain(service);
    IODestroyPlugInInterface(p.plugin);
    IOObjectRelease(service);
}

} // namespace
