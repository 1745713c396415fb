// The root daemon against an ordinary user who puts a link at the shared folder's
// .config, pointing at a root-only folder that holds a settings file of its own: were the
// daemon to follow it, the file's values would reach the device, and through the
// simulator's world-readable socket anyone. The user is made in a private mount
// namespace; the daemon runs as root, as it does at boot.

#include "DaemonWorld.h"
#include "ScratchUser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace TestSupport;
namespace fs = std::filesystem;

TEST(DaemonSettingsLink, APlantedConfigLinkReadsAsNoSettingsFile) {
    ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    DaemonWorld world;
    fs::permissions(world.home().tree(), fs::perms(0755));
    const fs::path shared = world.home().sharedUserData();
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    const fs::path secret = world.home().tree() / "secret";
    fs::create_directory(secret);
    fs::permissions(secret, fs::perms(0700));
    std::ofstream(secret / DaemonWorld::kSettingsName)
        << SettingsXml(SavedSettings(0, 2048, -256, 1, 0, -512));
    fs::permissions(secret / DaemonWorld::kSettingsName, fs::perms(0600));
    const fs::path config = shared / ".config";
    ASSERT_EQ(user.run([&] { return ::symlink(secret.c_str(), config.c_str()) == 0 ? 0 : 1; }), 0);

    const uint32_t id = world.sim().attach();
    ASSERT_TRUE(world.startDaemon());
    ASSERT_TRUE(world.waitForPushes(id, 1));
    EXPECT_EQ(world.record(id), kDefaultsNotLoaded);
    EXPECT_TRUE(world.stopDaemon());
    EXPECT_TRUE(fs::is_symlink(config)) << "the link is left alone";
    EXPECT_EQ(fs::read_symlink(config), secret);
}
