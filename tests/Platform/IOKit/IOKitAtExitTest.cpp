// I/O Kit calls made while the process exits, from a static object's destructor.

#include "ChildProcess.h"
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(IOKitAtExit, CallsFromAStaticDestructorStillWork) {
    TestSupport::SimulatorProcess sim;
    const uint32_t device = sim.attach();
    TestSupport::ChildProcess program;
    ASSERT_TRUE(program.start({IOKIT_AT_EXIT_PROGRAM}));
    EXPECT_TRUE(program.exitedWith(0, std::chrono::seconds(20))) << program.errorOutput();
    EXPECT_EQ(program.output(), "method 0\n"
                                "class 0 OrvaneUsbVeltoUserClientDevice\n"
                                "port made\n"
                                "watching ended\n"
                                "close 0\n"
                                "release 0\n");
    EXPECT_EQ(sim.calls(device).size(), 2u); // one from main, one from the destructor
    EXPECT_EQ(sim.device(device)["connections"].integer(), 0);
}

} // namespace
