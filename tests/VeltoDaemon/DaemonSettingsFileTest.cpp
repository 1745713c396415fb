// The daemon reading the shared settings file while others use it: a pane saving all the
// time, and a peer that holds the file's lock and never lets go.

#include "DaemonWorld.h"
#include "HeldFileLock.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;
using namespace TestSupport;
using Clock = std::chrono::steady_clock;

namespace {

// velto-save-settings saves as the pane does: a load, then the six keys one at a time.
// Two sets of values, none of them a default, saved in turn until the stop file appears.
std::string SavingLoop(const std::filesystem::path& stopFile) {
    const std::string tool = VELTO_SAVE_SETTINGS_PATH;
    return "while [ ! -e '" + stopFile.string() + "' ]; do '" + tool +
           "' --linked 0 --bit-depth 0 --mute 1 --input 2048 --left -256 --right -512 || exit 1; "
           "'" +
           tool +
           "' --linked 0 --bit-depth 0 --mute 1 --input 100 --left -100 --right -200 || exit 1; "
           "done";
}

} // namespace

TEST(DaemonSettingsFile, AVeltoArrivingWhileAPaneSavesGetsSavedValuesNeverTheDefaults) {
    DaemonWorld world;
    world.writeSettingsFile(SettingsXml(SavedSettings(0, 2048, -256, 1, 0, -512)));
    const std::filesystem::path stop = world.home().tree() / "stop-saving";
    ChildProcess saving;
    ASSERT_TRUE(saving.start({"/bin/sh", "-c", SavingLoop(stop)}));
    ASSERT_TRUE(world.startDaemon());

    // A save rewrites the keys one by one, so a load between two of them meets some keys
    // of each set; what must never happen is a key read as missing.
    const std::vector<std::set<int64_t>> allowed = {{2048, 100}, {-256, -100}, {-512, -200}, {1},
                                                    {0},         {0},          {0}};
    for (int arrival = 0; arrival < 100; ++arrival) {
        uint32_t id = world.sim().attach();
        ASSERT_TRUE(world.waitForPushes(id, 1)) << "arrival " << arrival;
        const std::vector<int64_t> record = world.record(id);
        for (std::size_t field = 0; field < allowed.size(); ++field) {
            EXPECT_EQ(allowed[field].count(record[field]), 1u)
                << "arrival " << arrival << ", field " << field << " = " << record[field];
        }
        world.sim().detach(id);
    }
    std::ofstream{stop};
    EXPECT_TRUE(saving.exitedWith(0, 10s)) << "every save succeeded: " << saving.errorOutput();
    EXPECT_TRUE(world.stopDaemon());
}

TEST(DaemonSettingsFile, ALockHeldForEverDelaysAnArrivalByTheBoundedWaitOnly) {
    DaemonWorld world;
    world.writeSettingsFile(SettingsXml(SavedSettings(0, 2048, -256, 1, 0, -512)));
    ASSERT_TRUE(world.startDaemon());
    uint32_t first = 0;
    {
        HeldFileLock stuck(world.settingsPath());
        ASSERT_TRUE(stuck.held());
        const Clock::time_point attached = Clock::now();
        first = world.sim().attach();
        ASSERT_TRUE(world.waitForPushes(first, 1, 5s));
        const auto delay = Clock::now() - attached;
        // One bounded wait (a second) and the daemon's own work, even on a loaded machine.
        EXPECT_LT(delay, 2500ms);
        // The file could not be read: as with no file, the defaults, flagged.
        EXPECT_EQ(world.record(first), kDefaultsNotLoaded);
    }
    world.sim().detach(first);
    uint32_t second = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(second, 1));
    EXPECT_EQ(world.record(second), (std::vector<int64_t>{2048, -256, -512, 1, 0, 0, 0}));
    EXPECT_TRUE(world.stopDaemon());
}
