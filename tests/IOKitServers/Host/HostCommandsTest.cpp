// The read-only client commands against iokit-host, from either program: the registry,
// one device with its Linux driver, card, settings record and controls, and `await` for
// the driver's calls; the simulator's other commands are refused as such.

#include "HostBusWorld.h"
#include "MiniJson.h"

#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// The result of one client run. The status stays -1 when no pipe could be opened or the command
// did not exit normally, so it never matches an exit code a test expects.
struct Ran {
    int status = -1;
    std::string output; // standard output, then standard error
};

// The path is relative to the build directory, or to the working directory when the variable is
// unset. Any name but "iokit-sim" gives the host program.
std::string Program(const std::string& name) {
    const char* build = std::getenv("VELTO_BUILD_DIR");
    const std::string root = build != nullptr ? build : ".";
    return name == "iokit-sim" ? root + "/IOKitServers/Simulator/iokit-sim"
                               : root + "/IOKitServers/Host/iokit-host";
}

// Runs a client program with arguments that are plain words (no quoting needed); the
// socket comes from the variable the fixture set.
Ran RunClient(const std::string& program, const std::string& arguments, bool withErrors = false) {
    // Errors are dropped unless asked for, so that a message on standard error cannot end up in
    // the JSON a test parses. When asked for, both streams share the one pipe.
    const std::string command =
        Program(program) + " " + arguments + (withErrors ? " 2>&1" : " 2>/dev/null");
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return ran;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        // The buffer has no terminator, so just the n bytes read are appended.
        ran.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // pclose gives a wait status, not an exit code: an exit with 2 has to be unpacked before it
    // compares equal to 2.
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// Each test gets its own bus with one Velto plugged in and a running host, which must also stop
// properly at the end.
class HostCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the plug, so that the device appears with the version the registry test reads
        // back.
        fBus.device.bcdDevice = 0x0112;
        fBus.plug("snd-usb-audio");
        ASSERT_TRUE(fBus.startHost());
    }
    void TearDown() override { EXPECT_TRUE(fBus.stopHost()) << fBus.host().errorOutput(); }

    // A client's connection to the Velto's user client, and one property write on it.
    io_connect_t Open() {
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value; after a failure the caller still gets a connection, possibly 0. The caller closes
        // it.
        const io_service_t service =
            IOServiceGetMatchingService(0, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
        EXPECT_NE(service, IO_OBJECT_NULL) << fBus.host().errorOutput();
        io_connect_t connection = 0;
        EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), KERN_SUCCESS);
        IOObjectRelease(service);
        return connection;
    }
    // The Velto's device ID: the bus's root hub is a device too, listed before it.
    static std::string VeltoID() {
        // The ID is asked of a client program rather than assumed. When no Velto is listed the
        // test is marked failed and "0" lets it run on to its own checks.
        const Ran listed = RunClient("iokit-host", "devices --json");
        const auto devices = TestSupport::Json::parse(listed.output);
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i]["velto"].boolean()) {
                return std::to_string(devices[i]["id"].integer());
            }
        }
        ADD_FAILURE() << "no Velto in " << listed.output;
        return "0";
    }
    static IOReturn SetProperty(io_connect_t connection, uint32_t id, int32_t value) {
        // The cast through 32 bits keeps a negative level from being sign-extended: -768 is sent
        // as 0xFFFFFD00, with the upper half of the word zero.
        const uint64_t in[2] = {id, static_cast<uint32_t>(value)};
        // Selector 3 is the property write; the await test counts calls by this same number.
        return IOConnectCallScalarMethod(connection, 3, in, 2, nullptr, nullptr);
    }

    TestSupport::HostBusWorld fBus;
};

TEST_F(HostCommandsTest, TheRegistryIsListedByEitherProgram) {
    for (const char* program : {"iokit-sim", "iokit-host"}) {
        SCOPED_TRACE(program);
        const Ran json = RunClient(program, "registry --json");
        ASSERT_EQ(json.status, 0) << json.output;
        const auto root = TestSupport::Json::parse(json.output);
        // The root hub, then the Velto below it.
        ASSERT_EQ(root["children"].size(), 2u);
        EXPECT_EQ(root["children"][0]["properties"]["idVendor"].integer(), 0x1d6b);
        const auto& usb = root["children"][1];
        EXPECT_EQ(usb["class"].string(), "IOUSBDevice");
        EXPECT_EQ(usb["properties"]["idVendor"].integer(), 0x0763);
        EXPECT_EQ(usb["properties"]["bcdDevice"].integer(), 0x0112);
        EXPECT_EQ(usb["children"][0]["class"].string(), "OrvaneUsbVeltoUserClientDevice");

        const Ran text = RunClient(program, "registry");
        ASSERT_EQ(text.status, 0);
        EXPECT_NE(text.output.find("+-o IOUSBDevice  <class IOUSBDevice, id "), std::string::npos)
            << text.output;
        EXPECT_NE(text.output.find("\"OrvaneDriverType\" = \"Primary\""), std::string::npos);
    }
}

TEST_F(HostCommandsTest, ADeviceShowsItsDriverCardRecordAndControls) {
    // Held open until the end of the test, since the device is expected to show exactly one
    // connection.
    const io_connect_t connection = Open();
    // Levels are in 1/64 dB, so -12 dB is -768. Property 1004 is the left output, which the record
    // shows as volume[1].
    ASSERT_EQ(SetProperty(connection, 1004, -12 * 64), kIOReturnSuccess);
    ASSERT_EQ(SetProperty(connection, 1003, 1), kIOReturnSuccess);

    const std::string id = VeltoID();
    const Ran json = RunClient("iokit-host", "device " + id + " --json");
    ASSERT_EQ(json.status, 0) << json.output;
    const auto device = TestSupport::Json::parse(json.output);
    EXPECT_EQ(std::to_string(device["id"].integer()), id);
    EXPECT_TRUE(device["attached"].boolean());
    EXPECT_TRUE(device["velto"].boolean());
    EXPECT_EQ(device["linuxDriver"].string(), "snd-usb-audio");
    EXPECT_EQ(device["driverType"].string(), "Primary");
    EXPECT_EQ(device["card"].integer(), fBus.device.cardNumber);
    EXPECT_EQ(device["connections"].integer(), 1);
    EXPECT_EQ(device["record"]["volume"][1].integer(), -12 * 64);
    EXPECT_EQ(device["record"]["isOutputMute"].integer(), 1);
    const auto& controls = device["controls"];
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(controls[0]["use"].string(), "output");
    EXPECT_EQ(controls[0]["name"].string(), "PCM Playback Volume");
    // The expected raw value is taken from the emulated card itself, so this checks that the
    // client reports what the control really holds.
    const auto volume = fBus.card().values("PCM Playback Volume");
    EXPECT_EQ(controls[0]["values"][0].integer(), volume.at(0));
    EXPECT_EQ(controls[1]["use"].string(), "output switch");
    // The switch is the inverse of the record's mute: isOutputMute 1 turns the playback switch to
    // 0.
    EXPECT_EQ(controls[1]["values"][0].integer(), 0);
    EXPECT_EQ(controls[2]["name"].string(), "Mic Capture Volume");

    const Ran text = RunClient("iokit-sim", "device " + id);
    ASSERT_EQ(text.status, 0);
    const std::vector<std::string> lines = {
        "linux driver snd-usb-audio\n", "card " + std::to_string(fBus.device.cardNumber) + "\n",
        "record volume ", "control output switch \"PCM Playback Switch\" 0 0 (0 to 1)\n"};
    for (const std::string& line : lines) {
        EXPECT_NE(text.output.find(line), std::string::npos) << line << " in\n" << text.output;
    }
    IOServiceClose(connection);
}

TEST_F(HostCommandsTest, AwaitIsAnsweredOnceTheDriverHasAnsweredTheCalls) {
    const std::string id = VeltoID();
    Ran answered;
    // Waits for 2 calls of selector 3 on its own thread, because RunClient blocks until the client
    // exits. The 9 seconds are the longest timeout the command accepts.
    std::thread waiter(
        [&] { answered = RunClient("iokit-host", "await " + id + " 3 2 --timeout 9"); });
    // The waiter is in the server's list once its first look has found too few calls;
    // the calls made before that count too, so the order does not matter.
    const io_connect_t connection = Open();
    EXPECT_EQ(SetProperty(connection, 1006, 64), kIOReturnSuccess);
    EXPECT_EQ(SetProperty(connection, 1006, 128), kIOReturnSuccess);
    // The join must come before `answered` is read, as the thread writes it.
    waiter.join();
    EXPECT_EQ(answered.status, 0);
    EXPECT_EQ(answered.output, "2\n");

    // The count is not reset by the first await: the two writes above still count, no third is
    // made, and so this one has to time out at 2 of 3.
    const Ran timedOut = RunClient("iokit-sim", "await " + id + " 3 3 --timeout 0.1", true);
    EXPECT_EQ(timedOut.status, 4);
    EXPECT_NE(timedOut.output.find("timed out after 2 of 3 calls"), std::string::npos)
        << timedOut.output;
    IOServiceClose(connection);
}

TEST_F(HostCommandsTest, WhatTheRealBusCannotAnswerFailsAsAWrongCommand) {
    // `says` needs only to occur somewhere in the output, so the rest of a message may change
    // freely.
    struct Case {
        const char* program;
        const char* arguments;
        int status;
        const char* says;
    };
    // A well-formed command naming an absent device exits with 1; a malformed or unsupported one
    // exits with 2.
    for (const Case& c : {
             Case{"iokit-host", "device 7", 1, "no device with id 7"},
             Case{"iokit-sim", "await 9 3", 1, "no device with id 9"},
             Case{"iokit-host", "device one", 2, "bad device id"},
             Case{"iokit-host", "await 1 3 0", 2, "count of at least 1"},
             Case{"iokit-host", "await 1 3 --timeout 10", 2, "up to 9"},
             Case{"iokit-sim", "attach", 2, "the real bus has no command \"attach\""},
             Case{"iokit-sim", "set 1 left 0", 2, "the real bus has no command \"set\""},
             Case{"iokit-host", "registry --socket", 2, "usage:"},
         }) {
        const Ran ran = RunClient(c.program, c.arguments, true);
        EXPECT_EQ(ran.status, c.status) << c.program << " " << c.arguments << ": " << ran.output;
        EXPECT_NE(ran.output.find(c.says), std::string::npos)
            << c.program << " " << c.arguments << ": " << ran.output;
    }
    // The option has to win over the socket the fixture set, or the client would reach the running
    // host. An unreachable server has an exit code of its own, 3.
    const Ran lost = RunClient("iokit-host", "devices --socket /nonexistent/socket", true);
    EXPECT_EQ(lost.status, 3);
    EXPECT_NE(lost.output.find("iokit-host: cannot reach the server at /nonexistent/socket"),
              std::string::npos)
        << lost.output;
    EXPECT_EQ(lost.output.find("sim"), std::string::npos) << lost.output;
    // Nothing the real bus's user reads there names the simulator.
    for (const char* text : {"--help", "device 7", "attach"}) {
        const Ran said = RunClient("iokit-host", text, true);
        EXPECT_EQ(said.output.find("sim"), std::string::npos) << text << ": " << said.output;
    }
}

} // namespace
