// Devices that come and go many times leave nothing behind, on either side of the
// socket: names, descriptors and mappings in the client, entries and descriptors in the
// simulator.

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/client/MemoryMappings.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>

namespace {

using TestSupport::Json;
using TestSupport::SimulatorProcess;

// Runs a device's whole life in a loop and compares resource counts taken before and after.
// oneCycle attaches a device, opens it, sets a notification port, maps memory, detaches the device
// and then tears down the client side. The test takes its baselines after one warm-up cycle, runs
// 300 more and expects port names and descriptors to be back at those figures. openDescriptors
// supplies the descriptor figure for either process from its folder under /proc.
size_t openDescriptors(const std::string& process = "self") {
    size_t count = 0;
    DIR* folder = ::opendir(("/proc/" + process + "/fd").c_str());
    if (folder == nullptr) {
        return 0;
    }
    // The figure includes "." and "..", and for "self" also the descriptor that opendir holds.
    // These extras are the same in each call, so they cancel when two counts are compared.
    while (::readdir(folder) != nullptr) {
        ++count;
    }
    ::closedir(folder);
    return count;
}

// The close of a connection that the server had already ended wants no answer; any
// request after it on the same channel is served after it.
void servedEverySentRequest() {
    IOObjectRelease(
        IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice")));
}

void oneCycle(const SimulatorProcess& sim) {
    const uint32_t id = sim.attach();
    const io_service_t service = IOServiceGetMatchingService(
        kIOMasterPortDefault, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
    ASSERT_NE(service, 0u);
    io_connect_t connection = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    IOObjectRelease(service);
    const mach_port_t port = IODataQueueAllocateNotificationPort();
    ASSERT_EQ(IOConnectSetNotificationPort(connection, 1, port, 0), kIOReturnSuccess);
    vm_address_t address = 0;
    vm_size_t size = 0;
    ASSERT_EQ(IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
              kIOReturnSuccess);
    // The device goes while its connection is open and its memory mapped, so the unmapping and the
    // close below must succeed on a terminated service.
    sim.command({"detach", std::to_string(id)});
    EXPECT_EQ(IOConnectUnmapMemory(connection, 0, mach_task_self(), address), kIOReturnSuccess);
    EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
    EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
}

TEST(IOKitCycles, AttachOpenMapDetachReleaseLeavesNothing) {
    SimulatorProcess sim;
    oneCycle(sim); // the first cycle connects to the simulator
    servedEverySentRequest();
    const size_t names = PlatformMachLivePortNameCount();
    const size_t descriptors = openDescriptors();
    const size_t simulatorDescriptors = openDescriptors(std::to_string(sim.pid()));
    for (int i = 0; i < 300; ++i) {
        oneCycle(sim);
        if (HasFatalFailure()) {
            return;
        }
    }
    servedEverySentRequest();
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(IOKitClient::MemoryMappings::shared().count(), 0u);
    EXPECT_EQ(openDescriptors(std::to_string(sim.pid())), simulatorDescriptors);
    const Json tree = Json::parse(sim.check({"registry", "--json"}).out);
    EXPECT_EQ(tree["children"].size(), 0u);
}

} // namespace
