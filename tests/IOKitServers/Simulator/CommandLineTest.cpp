// The `iokit-sim` command line: its words, its exit statuses and its JSON.

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using TestSupport::Json;
using TestSupport::SimulatorProcess;

// Status 2 means the command line is wrong in itself; status 1 means it is well formed but names a
// device the simulator does not have. The table checks the first, the calls after it the second.
TEST(CommandLine, WrongCommandsExitWithTwoAndUnknownDevicesWithOne) {
    SimulatorProcess sim;
    // A device that exists, so the rows naming it can only fail for their words and not with the
    // status 1 of an unknown id.
    const uint32_t id = sim.attach();
    const std::string d = std::to_string(id);
    // Several rows sit just past a limit: 0x10000 and 65536 are the same number, one more than 16
    // bits hold, and 86401 is one second more than a day. The delay of 2160000 seconds is 25 days,
    // or 2,160,000,000 milliseconds, where a signed 32-bit count ends at 2,147,483,647.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"detach"},
        {"detach", "x1"},
        {"attach", "--vendor"},
        {"attach", "--vendor", "0xZZ"},
        {"attach", "--vendor", "0x10000"},
        {"attach", "--product", "65536"},
        {"attach", "--firmware", "0x10000"},
        {"attach", "--vendor", "-1"},
        {"attach", "--driver", "special"},
        {"attach", "--fault", "no-such-fault"},
        {"attach", "--fault", "usb-open"},
        {"attach", "--omit", "USB Product Name"},
        {"attach", "--queue-size", "12"},
        {"driver", d, "vendor"},
        {"set", d, "1004"},
        {"set", d, "9999", "1"},
        {"post", d},
        {"post", d, "--hex", "abc"},
        {"hold", d, "-1"},
        // A wait of 25 days or more would overflow the world's clock in milliseconds.
        {"hold", d, "86401"},
        {"attach", "--reenumerate-delay", "1e300"},
        {"attach", "--reenumerate-delay", "2160000"},
        {"attach", "--hold", "inf"},
        {"fault", d, "refuse-open:0"},
        {"device", d, "extra"},
        {"registry", "--yaml"},
        {"await", d},
        {"await", d, "1002", "0"},
        {"await", d, "x"},
        {"await", d, "1002", "1", "2"},
        {"await", d, "1002", "--timeout", "10"},
        {"await", d, "1002", "--timeout"},
    };
    for (const auto& arguments : wrong) {
        const auto result = sim.run(arguments);
        // The first row has no words at all, so arguments[0] may be read only after the check for
        // empty.
        EXPECT_EQ(result.status, 2) << (arguments.empty() ? "(none)" : arguments[0]);
        EXPECT_FALSE(result.err.empty());
    }
    // These commands are complete with just an id, which leaves the unknown device as the reason
    // to fail. The test relies on 77 not being the id that attach returned.
    for (const char* command : {"detach", "reenumerate", "device", "calls"}) {
        EXPECT_EQ(sim.run({command, "77"}).status, 1) << command;
    }
    // 0x4d is 77 again: an id may be written in hexadecimal, and a well-formed one still ends in
    // status 1 rather than 2.
    EXPECT_EQ(sim.run({"hold", "0x4d", "1"}).status, 1);
    EXPECT_EQ(sim.run({"await", "77", "1002"}).status, 1);
}

TEST(CommandLine, HelpNeedsNoSimulatorAndGoesToStandardOutput) {
    // With false no simulator is started, so help has to be answered without a connection.
    SimulatorProcess sim(false);
    for (const char* help : {"--help", "-h", "help"}) {
        const auto result = sim.run({help});
        EXPECT_EQ(result.status, 0) << help;
        // Searching backwards from position 0 can match only there, so this asks that the output
        // begin with the usage line, not merely contain it.
        EXPECT_EQ(result.out.rfind("usage: iokit-sim serve", 0), 0U) << help;
        EXPECT_EQ(result.err, "") << help;
    }
}

TEST(CommandLine, NoSimulatorToTalkTo) {
    SimulatorProcess sim(false);
    const auto result = sim.run({"attach"});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.err.find("cannot reach"), std::string::npos);
    // The words are judged even though nothing serves the socket; otherwise this would fail like
    // the attach above, with the message about reaching the simulator.
    EXPECT_EQ(sim.run({"bogus"}).status, 2); // still a wrong command
}

TEST(CommandLine, ServeReplacesOnlyASocket) {
    SimulatorProcess sim(false);
    // An ordinary empty file now occupies the path where serve would put its socket.
    const int fd = ::open(sim.socketPath().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto result = sim.run({"serve"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("not a socket"), std::string::npos);
    struct stat file {};
    // Both checks are needed: stat shows that something is still at the path, and the mode shows
    // that it is the file and not a socket put in its place.
    EXPECT_EQ(::stat(sim.socketPath().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    ::unlink(sim.socketPath().c_str());
}

// A second server on a socket that one serves says so, in words that fit either server.
TEST(CommandLine, ASecondServerOnTheSameSocketIsRefused) {
    SimulatorProcess sim;
    const auto result = sim.run({"serve"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("another server is already serving " + sim.socketPath()),
              std::string::npos)
        << result.err;
    // This command connects through the same path, so it would also fail if the refused server had
    // removed or replaced the first one's socket.
    EXPECT_EQ(sim.run({"registry"}).status, 0) << "the first one still serves";
}

TEST(CommandLine, DeviceStateAsJson) {
    SimulatorProcess sim;
    // Numbers are taken in decimal and in hexadecimal: 1891 is 7 * 256 + 99, the 0x0763 expected
    // below.
    const uint32_t id = sim.attach({"--vendor", "1891", "--product", "0x2013", "--firmware",
                                    "0x0102", "--location", "0x14300000"});
    // A property can be set by number or by name. The -256 must then show up twice, in the
    // record's volume[1] and under property 1004.
    sim.command({"set", std::to_string(id), "1004", "-256"});
    sim.command({"set", std::to_string(id), "mute", "1"});
    const Json state = sim.device(id);
    EXPECT_EQ(state["id"].integer(), id);
    EXPECT_EQ(state["vendor"].integer(), 0x0763);
    EXPECT_EQ(state["product"].integer(), 0x2013);
    EXPECT_EQ(state["firmware"].integer(), 0x0102);
    EXPECT_EQ(state["location"].integer(), 0x14300000);
    EXPECT_TRUE(state["attached"].boolean());
    EXPECT_EQ(state["driver"].string(), "primary");
    EXPECT_EQ(state["reenumerations"].integer(), 0);
    EXPECT_EQ(state["connections"].integer(), 0);
    EXPECT_EQ(state["messages"].size(), 0u);
    const Json& record = state["record"];
    EXPECT_EQ(record["volume"][0].integer(), 1152);
    EXPECT_EQ(record["volume"][1].integer(), -256);
    EXPECT_EQ(record["volume"][2].integer(), 0);
    EXPECT_EQ(record["isOutputMute"].integer(), 1);
    EXPECT_EQ(record["isOutputLinked"].integer(), 1);
    EXPECT_EQ(record["bitDepth"].integer(), 1);
    EXPECT_EQ(record["isFixedOnLoad"].integer(), 0);
    const Json& properties = state["properties"];
    // Without --firmware-property, property 1 repeats the descriptor's firmware number.
    EXPECT_EQ(properties["1"].integer(), 0x0102);
    EXPECT_EQ(properties["1002"].integer(), 1);
    EXPECT_EQ(properties["1003"].integer(), 1);
    EXPECT_EQ(properties["1004"].integer(), -256);
    EXPECT_EQ(properties["1005"].integer(), 0);
    EXPECT_EQ(properties["1006"].integer(), 1152);
    // The two set commands above changed the device but must not appear in its call log.
    EXPECT_EQ(sim.calls(id).size(), 0u);

    // The widest numbers a device descriptor holds.
    const Json widest = sim.device(
        sim.attach({"--vendor", "0xffff", "--product", "0xFFFF", "--firmware", "65535"}));
    EXPECT_EQ(widest["vendor"].integer(), 0xFFFF);
    EXPECT_EQ(widest["product"].integer(), 0xFFFF);
    EXPECT_EQ(widest["firmware"].integer(), 0xFFFF);

    // The driver may report another firmware version than the USB descriptor.
    const uint32_t other = sim.attach({"--firmware", "0x0200", "--firmware-property", "0"});
    // The two numbers are kept apart: --firmware-property decides property 1, while the descriptor
    // keeps the 0x0200 of --firmware.
    EXPECT_EQ(sim.device(other)["properties"]["1"].integer(), 0);
    EXPECT_EQ(sim.device(other)["firmware"].integer(), 0x0200);
    sim.command({"set", std::to_string(other), "1", "0x0150"});
    EXPECT_EQ(sim.device(other)["properties"]["1"].integer(), 0x0150);
}

TEST(CommandLine, DriverChangesAndTheRegistryDump) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach({"--driver", "none"});
    // With no driver the type is a JSON null, not an empty string.
    EXPECT_TRUE(sim.device(id)["driverType"].isNull());
    sim.command({"driver", std::to_string(id), "generic"});
    EXPECT_EQ(sim.device(id)["driverType"].string(), "Generic");
    const uint32_t other = sim.attach({"--driver", "generic", "--driver-type", "primary"});
    // An explicit --driver-type is reported just as given, in place of the "Generic" that the
    // generic driver showed above.
    EXPECT_EQ(sim.device(other)["driverType"].string(), "primary");
    const Json tree = Json::parse(sim.check({"registry", "--json"}).out);
    // Fatal on a mismatch, because the next line indexes the first child. Each of the two attached
    // devices is one child of the root.
    ASSERT_EQ(tree["children"].size(), 2u);
    EXPECT_EQ(tree["children"][0]["class"].string(), "IOUSBDevice");
    EXPECT_NE(sim.check({"registry"}).out.find("AppleUSBAudioDevice"), std::string::npos);
    const Json devices = Json::parse(sim.check({"devices", "--json"}).out);
    EXPECT_EQ(devices.size(), 2u);
}

TEST(CommandLine, ServeStopsCleanlyOnSignalsAndTellsTheServiceManager) {
    for (int signal : {SIGINT, SIGTERM}) {
        SimulatorProcess sim;
        ::kill(sim.pid(), signal);
        int status = 0;
        ASSERT_EQ(::waitpid(sim.pid(), &status, 0), sim.pid());
        // A process killed by the signal's default action would not count as exited, so this shows
        // that serve caught the signal and returned by itself.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // READY=1 on an abstract NOTIFY_SOCKET.
    const std::string name = "@iokit-sim-test-" + std::to_string(::getpid());
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.c_str(), name.size());
    // The variable keeps the leading '@', but in the address itself an abstract name starts with a
    // zero byte, so the copied '@' is overwritten.
    address.sun_path[0] = '\0';
    // Each byte within the given length belongs to an abstract name, trailing zeros included.
    // Passing sizeof(address) would bind a different, padded name, and the message would not
    // arrive here.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())),
              0);
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
    {
        // Started only once the listener is bound and the variable set, since the child gets its
        // environment when it starts.
        SimulatorProcess sim;
        char buffer[64] = {};
        pollfd fd{listener, POLLIN, 0};
        // Waiting at most five seconds here keeps the blocking recv below from hanging the test if
        // no message comes.
        ASSERT_EQ(::poll(&fd, 1, 5000), 1);
        const ssize_t n = ::recv(listener, buffer, sizeof(buffer) - 1, 0);
        // A failed recv returns -1, which as a size would be enormous; it is turned into an empty
        // string, and the comparison then fails normally.
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "READY=1");
    }
    ::unsetenv("NOTIFY_SOCKET");
    ::close(listener);
}

TEST(CommandLine, TheLongestDelayIsADay) {
    SimulatorProcess sim;
    // 86400 is 24 * 60 * 60, the largest delay accepted; the first test has 86401 refused for
    // hold.
    const uint32_t id = sim.attach({"--reenumerate-delay", "86400"});
    ASSERT_EQ(sim.run({"reenumerate", std::to_string(id)}).status, 0);
    // The world waits for the far-off arrival and still answers meanwhile.
    EXPECT_EQ(sim.run({"hold", std::to_string(id), "86400"}).status, 0);
    EXPECT_EQ(sim.run({"device", std::to_string(id)}).status, 0);
    // The next id in sequence shows that attaching still works and that the pending re-enumeration
    // has not used up an id.
    EXPECT_EQ(sim.attach(), id + 1);
}

} // namespace
