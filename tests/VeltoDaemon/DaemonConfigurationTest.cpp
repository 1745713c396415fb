// The daemon and the simulator as real processes: which arrivals are configured, which
// are re-enumerated, and what reaches the device.

#include "DaemonWorld.h"
#include "SyslogCapture.h"

#include <gtest/gtest.h>

#include <syslog.h>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

const std::vector<int64_t> kSaved = {2048, -256, -512, 1, 0, 0, 0};

void SaveSettings(DaemonWorld& world) {
    world.writeSettingsFile(SettingsXml(SavedSettings(0, 2048, -256, 1, 0, -512)));
}

} // namespace

TEST(DaemonConfiguration, AVeltoAttachedBeforeStartGetsTheSavedSettings) {
    DaemonWorld world;
    SaveSettings(world);
    uint32_t id = world.sim().attach();
    ASSERT_TRUE(world.startDaemon());
    ASSERT_TRUE(world.waitForPushes(id, 1));
    EXPECT_EQ(world.record(id), kSaved);
    EXPECT_EQ(world.sim().device(id)["connections"].integer(), 1);
    EXPECT_TRUE(world.stopDaemon());
    EXPECT_EQ(world.sim().device(id)["connections"].integer(), 0) << "disconnected on SIGINT";
}

TEST(DaemonConfiguration, EachLaterArrivalIsConfiguredAgainWithTheFileAsItIsThen) {
    DaemonWorld world;
    SaveSettings(world);
    ASSERT_TRUE(world.startDaemon());
    uint32_t first = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(first, 1));
    EXPECT_EQ(world.record(first), kSaved);
    world.sim().detach(first);

    // The pane changed the settings meanwhile; the daemon reads the file at each arrival.
    world.writeSettingsFile(SettingsXml(SavedSettings(1, 100, 200, 0, 1, 300)));
    uint32_t second = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(second, 1));
    EXPECT_EQ(world.record(second), (std::vector<int64_t>{100, 200, 300, 0, 1, 1, 0}));

    // The same physical device coming back is configured again too.
    world.sim().check({"reenumerate", std::to_string(second)});
    ASSERT_TRUE(world.waitForPushes(second, 2));
    EXPECT_TRUE(world.stopDaemon());
}

// The daemon connects to the first user-client service in registry order, whichever
// device it belongs to, so these tests keep a single device with that service attached
// at a time, as the product is meant to be used.

TEST(DaemonConfiguration, OtherProductsAndVendorsAreLeftAlone) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    const std::vector<std::vector<std::string>> others = {
        {"--product", "0x2014"}, {"--product", "0x2014", "--driver", "generic"},
        {"--vendor", "0x1234"},  {"--vendor", "0x1234", "--driver", "generic"},
        {"--omit", "idVendor"},  {"--omit", "idProduct", "--driver", "generic"},
    };
    std::vector<uint32_t> ids;
    for (const auto& options : others) {
        ids.push_back(world.sim().attach(options));
    }
    // Arrivals are handled in order: once a Velto under a generic driver attached after
    // them has been re-enumerated, the daemon has seen all the others.
    uint32_t marker = world.sim().attach({"--driver", "generic", "--after-reenumerate", "generic"});
    ASSERT_TRUE(DaemonWorld::waitUntil(
        [&] { return world.sim().device(marker)["reenumerations"].integer() == 1; }));
    for (size_t i = 0; i < ids.size(); ++i) {
        Json device = world.sim().device(ids[i]);
        EXPECT_EQ(world.sim().calls(ids[i]).size(), 0u) << others[i][0] << " " << others[i][1];
        EXPECT_EQ(device["reenumerations"].integer(), 0) << others[i][0] << " " << others[i][1];
    }
    EXPECT_TRUE(world.stopDaemon());
}

// A device whose driver is not the primary one is re-enumerated once in the daemon's
// life: not again when it comes back the same, and no other such device after it.
TEST(DaemonConfiguration, ANonPrimaryDriverLeadsToOneReenumerationPerRun) {
    struct Case {
        const char* driver;
        const char* driverType; // empty: the driver's own
    } cases[] = {
        {"generic", ""},     {"none", ""},         {"none", "primary"},
        {"none", "PRIMARY"}, {"none", "Primary "}, {"generic", "primary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " '" + c.driverType + "'");
        std::vector<std::string> options = {"--driver", c.driver, "--after-reenumerate", c.driver};
        if (*c.driverType) {
            options.insert(options.end(), {"--driver-type", c.driverType});
        }
        DaemonWorld world;
        ASSERT_TRUE(world.startDaemon());
        uint32_t first = world.sim().attach(options);
        ASSERT_TRUE(DaemonWorld::waitUntil([&] {
            Json d = world.sim().device(first);
            return d["reenumerations"].integer() == 1 && d["attached"].boolean();
        }));
        uint32_t second = world.sim().attach(options);
        // A Velto under the primary driver after them shows the daemon is past both.
        uint32_t velto = world.sim().attach();
        ASSERT_TRUE(world.waitForPushes(velto, 1));
        EXPECT_EQ(world.sim().device(first)["reenumerations"].integer(), 1);
        EXPECT_EQ(world.sim().device(second)["reenumerations"].integer(), 0);
        EXPECT_EQ(world.sim().calls(first).size() + world.sim().calls(second).size(), 0u);
        EXPECT_TRUE(world.stopDaemon());
    }
}

TEST(DaemonConfiguration, ADeviceComingBackUnderThePrimaryDriverIsConfigured) {
    DaemonWorld world;
    SaveSettings(world);
    ASSERT_TRUE(world.startDaemon());
    uint32_t id = world.sim().attach({"--driver", "generic"});
    ASSERT_TRUE(world.waitForPushes(id, 1));
    EXPECT_EQ(world.sim().device(id)["reenumerations"].integer(), 1);
    EXPECT_EQ(world.record(id), kSaved);
    EXPECT_TRUE(world.stopDaemon());
}

TEST(DaemonConfiguration, SixRefusedConnectionsPushNothingAndTakeTheirWaits) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    uint32_t refused = world.sim().attach({"--fault", "refuse-open:6"});
    ASSERT_TRUE(
        DaemonWorld::waitUntil([&] { return world.sim().callsOf(refused, 0).size() >= 6; }));
    // The daemon is in its last wait; a Velto attached now is handled after it.
    world.sim().detach(refused);
    uint32_t next = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(next, 1));

    std::vector<Json> opens = world.sim().callsOf(refused, 0);
    ASSERT_EQ(opens.size(), 6u) << "six attempts and no more";
    for (const Json& open : opens) {
        EXPECT_NE(open["status"].integer(), 0);
    }
    EXPECT_GE(opens[5]["t"].number() - opens[0]["t"].number(), 5 * 0.250 - 0.01);
    EXPECT_EQ(world.sim().pushes(refused), 0u);
    // The wait after the sixth refusal comes before the next arrival is looked at.
    EXPECT_GE(world.sim().callsOf(next, 0).at(0)["t"].number() - opens[5]["t"].number(),
              0.250 - 0.01);
    EXPECT_TRUE(world.stopDaemon());
}

TEST(DaemonConfiguration, AConnectionThatSucceedsOnTheSixthAttemptIsConfigured) {
    DaemonWorld world;
    SaveSettings(world);
    ASSERT_TRUE(world.startDaemon());
    uint32_t id = world.sim().attach({"--fault", "refuse-open:5"});
    ASSERT_TRUE(world.waitForPushes(id, 1));
    EXPECT_EQ(world.sim().callsOf(id, 0).size(), 6u);
    EXPECT_EQ(world.record(id), kSaved);
    EXPECT_TRUE(world.stopDaemon());
}

TEST(DaemonConfiguration, WithNoSettingsFileTheDefaultsGoOutFlaggedAndNoFileIsWritten) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    uint32_t id = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(id, 1));
    EXPECT_EQ(world.record(id), kDefaultsNotLoaded);
    EXPECT_TRUE(world.stopDaemon());
    EXPECT_EQ(world.filesInTree(), std::vector<std::filesystem::path>{});
}

TEST(DaemonConfiguration, AFailedReenumerationWritesTheOneLogLineOnce) {
    DaemonWorld world;
    SyslogCapture log;
    pid_t pid = log.spawn({VELTO_DAEMON_PATH});
    if (pid < 0) {
        GTEST_SKIP() << log.whyUnavailable();
    }
    world.daemon().adopt(pid);
    uint32_t first = world.sim().attach({"--driver", "generic", "--fault", "reenumerate"});
    std::vector<SyslogMessage> lines = log.messages(10s, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level(), LOG_ERR);
    EXPECT_EQ(lines[0].tag, "VeltoDaemon");
    EXPECT_EQ(lines[0].text,
              "Unable to obtain access to Velto device. Try re-installing the Orvane software.\n");

    // No second attempt in this run, so no second line.
    uint32_t second = world.sim().attach({"--driver", "generic", "--fault", "reenumerate"});
    uint32_t velto = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(velto, 1));
    EXPECT_EQ(log.messages(300ms).size(), 1u);
    EXPECT_EQ(world.sim().device(first)["reenumerations"].integer(), 0);
    EXPECT_EQ(world.sim().device(second)["reenumerations"].integer(), 0);
    EXPECT_TRUE(world.stopDaemon());
}
