// veltoctl against iokit-host, the real bus, inside a umockdev test bed: a set changes
// the card's ALSA controls, watch sees a control changed on the device's side, and a user
// who may not open the card's control node is told so and changes nothing.

#include "VeltoctlProcess.h"

#include "HostBusWorld.h"
#include "ScratchUser.h"
#include "TemporaryHome.h"
#include "UmockdevPreload.h"

#include "../Shared/SharedSettingsFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>

using namespace std::chrono_literals;
using TestSupport::RunVeltoctl;

namespace {

constexpr int kWait = 10000;

// veltoctl needs nothing of the bed but the server's socket: it runs without the preload,
// as the daemon does. The server, started before, keeps it.
class PreloadTakenOut {
public:
    PreloadTakenOut() {
        if (const char* current = std::getenv("LD_PRELOAD")) {
            fSaved = current;
        }
        ::setenv("LD_PRELOAD", TestSupport::UmockdevPreload::preloadOutside().c_str(), 1);
    }
    ~PreloadTakenOut() {
        if (fSaved) {
            ::setenv("LD_PRELOAD", fSaved->c_str(), 1);
        } else {
            ::unsetenv("LD_PRELOAD");
        }
    }
    PreloadTakenOut(const PreloadTakenOut&) = delete;
    PreloadTakenOut& operator=(const PreloadTakenOut&) = delete;

private:
    std::optional<std::string> fSaved;
};

class VeltoctlHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        fBus.plug("snd-usb-audio");
        ASSERT_TRUE(fBus.startHost());
        fOutside.emplace();
    }
    void TearDown() override {
        fOutside.reset();
        EXPECT_TRUE(fBus.stopHost()) << fBus.host().errorOutput();
        EXPECT_TRUE(fBus.card().unknownRequests().empty());
    }

    TestSupport::TemporaryHome fHome;
    TestSupport::HostBusWorld fBus;
    std::optional<PreloadTakenOut> fOutside;
};

} // namespace

TEST_F(VeltoctlHostTest, ASetChangesTheCardsControlsAndIsSaved) {
    // +24 dB is step 96 of the input's 1/4 dB steps; -10 dB step 216 of the output's,
    // on both sides while they are linked.
    const TestSupport::VeltoctlResult result = RunVeltoctl({"set", "input", "24", "output", "-10"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fBus.card().waitForValues("Mic Capture Volume", {96}, kWait));
    EXPECT_TRUE(fBus.card().waitForValues("PCM Playback Volume", {216, 216}, kWait));
    EXPECT_EQ(SharedSettingsFile::Integer("Input Volume"), 1536);
    EXPECT_EQ(SharedSettingsFile::Integer("Output Volume Right"), -640);
    const TestSupport::VeltoctlResult status = RunVeltoctl({"status", "--json"});
    EXPECT_NE(status.out.find("\"source\":\"device\""), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"input\":24.0"), std::string::npos) << status.out;
}

TEST_F(VeltoctlHostTest, WatchSeesAnAlsaControlChangedOnTheDevice) {
    TestSupport::VeltoctlWatch watch;
    ASSERT_NE(watch.lineWith("\"event\":\"start\"", 5s), "");
    fBus.card().changeFromDevice("Mic Capture Volume", {40});
    EXPECT_EQ(watch.lineWith("change", 5s),
              "{\"event\":\"change\",\"key\":\"input\",\"value\":10.0,\"source\":\"device\"}");
    fBus.card().changeFromDevice("PCM Playback Switch", {0, 0});
    EXPECT_EQ(watch.lineWith("change", 5s),
              "{\"event\":\"change\",\"key\":\"mute\",\"value\":true,\"source\":\"device\"}");
}

TEST(VeltoctlHostAccess, AUserWithoutTheCardsControlNodeIsToldSoAndNothingChanges) {
    // The user first: it needs a process without threads.
    TestSupport::ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    TestSupport::TemporaryHome home;
    TestSupport::HostBusWorld bus;
    bus.plug("snd-usb-audio");
    ASSERT_TRUE(bus.startHost());
    std::filesystem::permissions(std::filesystem::path(bus.socketPath()).parent_path(),
                                 std::filesystem::perms(0755));
    const std::string node = bus.bed().rootDir() + bus.device.controlNode();
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0) << node;
    const auto before = bus.card().values("Mic Capture Volume");
    {
        PreloadTakenOut outside;
        const TestSupport::VeltoctlResult result =
            RunVeltoctl({"set", "input", "+6dB"}, user.command({}));
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find("you have no access to the Velto's sound card"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
    }
    EXPECT_EQ(bus.card().values("Mic Capture Volume"), before);
    EXPECT_FALSE(SharedSettingsFile::Integer("Input Volume").has_value());
    EXPECT_TRUE(bus.stopHost()) << bus.host().errorOutput();
}
