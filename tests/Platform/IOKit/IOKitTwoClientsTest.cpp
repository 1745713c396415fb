// Two processes use one simulated device at once, as the daemon and the pane do; what a
// process leaves open is freed when it goes.

#include <IOKit/IOKitLib.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using TestSupport::SimulatorProcess;

io_connect_t openConnection() {
    const io_service_t service = IOServiceGetMatchingService(
        kIOMasterPortDefault, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
    io_connect_t connection = 0;
    if (service != 0) {
        IOServiceOpen(service, mach_task_self(), 0, &connection);
        IOObjectRelease(service);
    }
    return connection;
}

// The other process: opens its own connection, mutes the output and leaves without
// closing anything.
TEST(IOKitTwoClients, DISABLED_Peer) {
    const io_connect_t connection = openConnection();
    ASSERT_NE(connection, 0u);
    ASSERT_EQ(IOConnectMethodScalarIScalarO(connection, 3, 2, 0, 1003, 1), kIOReturnSuccess);
}

int runPeer() {
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=IOKitTwoClients.DISABLED_Peer",
                          "--gtest_also_run_disabled_tests", nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IOKitTwoClients, BothReachTheDeviceAndAGoneClientsConnectionIsFreed) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach();
    const io_connect_t mine = openConnection();
    ASSERT_NE(mine, 0u);
    EXPECT_EQ(runPeer(), 0);
    int mute = 0;
    EXPECT_EQ(IOConnectMethodScalarIScalarO(mine, 2, 1, 1, 1003, &mute), kIOReturnSuccess);
    EXPECT_EQ(mute, 1);
    EXPECT_EQ(sim.device(id)["connections"].integer(), 1); // the peer's went with it
    const auto calls = sim.calls(id);
    EXPECT_EQ(calls.size(), 2u);
    IOServiceClose(mine);
    EXPECT_EQ(sim.device(id)["connections"].integer(), 0);
}

} // namespace
