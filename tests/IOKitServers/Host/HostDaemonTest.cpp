// The unchanged daemon against iokit-host, the real bus, inside a umockdev test bed: a
// Velto under the USB audio driver gets the saved settings in its ALSA controls; one
// under another driver is reset once through usbfs and configured when it comes back;
// one whose interfaces are bound a little after it appears is not reset at all.

#include "HostBusWorld.h"
#include "TemporaryHome.h"
#include "UmockdevPreload.h"

#include "../../VeltoDaemon/DaemonWorld.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using TestSupport::AlsaControlEmulation;
using TestSupport::ChildProcess;
using TestSupport::HostBusWorld;
using TestSupport::TemporaryHome;

constexpr int kWait = 10000;

class HostDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Input +32 dB, left -4 dB, right -8 dB, muted, not linked, 16-bit.
        const auto settings =
            fHome.sharedUserData() / ".config" / TestSupport::DaemonWorld::kSettingsName;
        std::filesystem::create_directories(settings.parent_path());
        std::ofstream(settings) << TestSupport::SettingsXml(
            TestSupport::SavedSettings(0, 2048, -256, 1, 0, -512));
    }
    void TearDown() override {
        if (fDaemon.running()) {
            fDaemon.signal(SIGINT);
            EXPECT_TRUE(fDaemon.exitedWith(0, std::chrono::seconds(10)));
        }
        EXPECT_TRUE(fBus.stopHost()) << fBus.host().errorOutput();
        EXPECT_TRUE(fBus.card().unknownRequests().empty());
    }
    // The daemon, unchanged, outside the bed: it needs only the server's socket and the
    // settings file (and under ThreadSanitizer it does not run under umockdev's preload).
    bool startDaemon() {
        return fDaemon.start({VELTO_DAEMON_PATH},
                             {{"LD_PRELOAD", TestSupport::UmockdevPreload::preloadOutside()}});
    }

    // A Velto under another driver, every interface bound: announced at once and reset by
    // the daemon. The settle time is longer than the test waits, so only a uevent
    // announces it again.
    bool startWithAVeltoBeingReset() {
        fBus.plug("usbfs");
        return fBus.startHost({"--settle-time", "60"}) && startDaemon() &&
               fBus.usbfs().waitForResets(1, kWait);
    }

    // The saved settings as the controls take them: -4 and -8 dB on the 1/4 dB steps of
    // the output, +32 dB on the input's, the switch off.
    void expectSavedSettingsInControls() {
        EXPECT_TRUE(fBus.card().waitForValues("PCM Playback Volume", {240, 224}, kWait))
            << fBus.devices();
        EXPECT_TRUE(fBus.card().waitForValues("Mic Capture Volume", {128}, kWait));
        EXPECT_TRUE(fBus.card().waitForValues("PCM Playback Switch", {0, 0}, kWait));
    }

    TemporaryHome fHome;
    HostBusWorld fBus;
    ChildProcess fDaemon;
};

TEST_F(HostDaemonTest, ArrivalPushesTheSavedSettingsIntoTheControls) {
    fBus.plug("snd-usb-audio");
    ASSERT_TRUE(fBus.startHost());
    ASSERT_TRUE(startDaemon());
    expectSavedSettingsInControls();
    EXPECT_EQ(fBus.usbfs().resets(), 0U);
    // The host shows the device with the record it was given; link and bit depth,
    // which the card has no control for, are kept by the host.
    EXPECT_NE(fBus.devices().find("record 2048 -256 -512 1 0 0 0"), std::string::npos)
        << fBus.devices();
}

TEST_F(HostDaemonTest, ADeviceUnderAnotherDriverIsResetOnceThenConfigured) {
    fBus.plug("usbfs");
    ASSERT_TRUE(fBus.startHost());
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(fBus.usbfs().waitForResets(1, kWait)) << fBus.devices();
    // The reset takes it off the bus; it comes back under the USB audio driver.
    fBus.unplug();
    fBus.plug("snd-usb-audio");
    expectSavedSettingsInControls();
    EXPECT_EQ(fBus.usbfs().resets(), 1U);
}

// The Velto's line in `devices()`, or empty.
std::string VeltoLine(const std::string& devices) {
    const size_t at = devices.find("velto 1");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = devices.rfind('\n', at);
    const size_t end = devices.find('\n', at);
    return devices.substr(start == std::string::npos ? 0 : start + 1,
                          end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST_F(HostDaemonTest, ADeviceBoundAfterItAppearsIsNotReset) {
    fBus.plug("");
    ASSERT_TRUE(fBus.startHost());
    ASSERT_TRUE(startDaemon());
    // The kernel takes a moment to bind its drivers; the host waits for them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(VeltoLine(fBus.devices()), "");
    // Below the root hub, whose own path is a prefix of the Velto's.
    fBus.bind("snd-usb-audio");
    expectSavedSettingsInControls();
    EXPECT_NE(VeltoLine(fBus.devices()).find("driver snd-usb-audio card 0"), std::string::npos)
        << fBus.devices();
    EXPECT_EQ(fBus.usbfs().resets(), 0U) << fBus.host().errorOutput();
}

TEST_F(HostDaemonTest, AVeltoBehindAHubIsADeviceOfItsOwn) {
    fBus.addHub("3", "4");
    fBus.plug("");
    ASSERT_TRUE(fBus.startHost({"--settle-time", "60"}));
    ASSERT_TRUE(startDaemon());
    // Bound after it appeared: the binds are the Velto's, not its hub's.
    fBus.bind("snd-usb-audio");
    expectSavedSettingsInControls();
    const std::string devices = fBus.devices();
    EXPECT_NE(devices.find("vendor 0x1d6b product 0x0002 firmware 0x0107 location 0x01000000 "
                           "attached 1 driver hub card -1 velto 0"),
              std::string::npos)
        << devices;
    EXPECT_NE(devices.find("vendor 0x05e3 product 0x0610 firmware 0x0107 location 0x01300000 "
                           "attached 1 driver hub card -1 velto 0"),
              std::string::npos)
        << devices;
    EXPECT_NE(VeltoLine(devices).find("location 0x01340000 attached 1 driver snd-usb-audio card 0"),
              std::string::npos)
        << devices;
    EXPECT_EQ(fBus.usbfs().resets(), 0U);
}

TEST_F(HostDaemonTest, AReloadedAudioDriversNewCardIsConfiguredAgain) {
    fBus.plug("snd-usb-audio");
    ASSERT_TRUE(fBus.startHost());
    ASSERT_TRUE(startDaemon());
    expectSavedSettingsInControls();
    // The new card starts as the driver leaves the hardware.
    fBus.card().changeFromDevice("PCM Playback Volume", {256, 256});
    fBus.card().changeFromDevice("Mic Capture Volume", {0});
    fBus.reloadAudioDriver();
    ASSERT_TRUE(fBus.waitForDevices(
        [](const std::string& devices) {
            return VeltoLine(devices).find("attached 1 driver snd-usb-audio card 1") !=
                   std::string::npos;
        },
        kWait))
        << fBus.devices();
    expectSavedSettingsInControls();
    EXPECT_EQ(fBus.usbfs().resets(), 0U);
}

TEST_F(HostDaemonTest, ADeviceResetInPlaceIsTakenAsSoonAsTheAudioDriverHasIt) {
    ASSERT_TRUE(startWithAVeltoBeingReset()) << fBus.devices();
    // The kernel's usual reset: the device stays, its interfaces are unbound and bound
    // again, now by the USB audio driver.
    fBus.unbind();
    fBus.bind("snd-usb-audio");
    expectSavedSettingsInControls();
    EXPECT_EQ(fBus.usbfs().resets(), 1U);
}

TEST_F(HostDaemonTest, ADeviceUnpluggedWhileItIsResetLeavesTheRegistry) {
    ASSERT_TRUE(startWithAVeltoBeingReset()) << fBus.devices();
    fBus.unplug();
    EXPECT_TRUE(fBus.waitForDevices(
        [](const std::string& devices) { return VeltoLine(devices).empty(); }, kWait))
        << fBus.devices();
}

TEST_F(HostDaemonTest, OtherClientsAreServedWhileADeviceIsReset) {
    fBus.usbfs().holdResets();
    ASSERT_TRUE(startWithAVeltoBeingReset()) << fBus.devices();
    // The kernel has not finished the reset.
    auto devices = std::async(std::launch::async, [this] { return fBus.devices(); });
    const bool answered = devices.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    fBus.usbfs().releaseResets();
    EXPECT_TRUE(answered);
    EXPECT_NE(VeltoLine(devices.get()).find("attached 1 driver usbfs"), std::string::npos);
    // Once the reset is done the device comes back under the USB audio driver.
    fBus.unbind();
    fBus.bind("snd-usb-audio");
    expectSavedSettingsInControls();
    EXPECT_EQ(fBus.usbfs().resets(), 1U);
}

TEST_F(HostDaemonTest, ADeviceWhoseResetFailedStaysAndItsLaterDriverCounts) {
    fBus.usbfs().failResets(ENODEV);
    ASSERT_TRUE(startWithAVeltoBeingReset()) << fBus.devices();
    // Bound by the audio driver after all: its changes were not lost to the reset.
    fBus.unbind();
    fBus.bind("snd-usb-audio");
    expectSavedSettingsInControls();
    EXPECT_NE(VeltoLine(fBus.devices()).find("attached 1 driver snd-usb-audio card 0"),
              std::string::npos)
        << fBus.devices();
}

// A new card whose node opens only later is taken when its node's uevent says it opens,
// and without one (the host itself short of descriptors, say) at the host's own retry.
enum class CardOpens { WithItsUevent, WithoutAUevent };

class LateCardTest : public HostDaemonTest, public ::testing::WithParamInterface<CardOpens> {};

TEST_P(LateCardTest, ANewCardThatOpensOnlyLaterIsConfigured) {
    fBus.plug("snd-usb-audio");
    ASSERT_TRUE(fBus.startHost());
    ASSERT_TRUE(startDaemon());
    expectSavedSettingsInControls();
    fBus.card().changeFromDevice("Mic Capture Volume", {0});
    fBus.reloadAudioDriver(true);
    ASSERT_TRUE(fBus.waitForDevices(
        [](const std::string& devices) {
            return VeltoLine(devices).find("driver snd-usb-audio card 1") != std::string::npos;
        },
        kWait))
        << fBus.devices();
    EXPECT_EQ(VeltoLine(fBus.devices()).find(" record "), std::string::npos) << fBus.devices();
    fBus.answerCardNode(GetParam() == CardOpens::WithItsUevent);
    expectSavedSettingsInControls();
    EXPECT_EQ(fBus.usbfs().resets(), 0U);
}
INSTANTIATE_TEST_SUITE_P(HostDaemon, LateCardTest,
                         ::testing::Values(CardOpens::WithItsUevent, CardOpens::WithoutAUevent),
                         [](const ::testing::TestParamInfo<CardOpens>& card) {
                             return card.param == CardOpens::WithItsUevent ? "WithItsUevent"
                                                                           : "WithoutAUevent";
                         });

class OtherInterfaceTest : public HostDaemonTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherInterfaceTest, CountsAsAVeltoOnlyWhenAskedTo) {
    const bool counted = GetParam();
    fBus.device.vendor = 0x0d8c;
    fBus.device.product = 0x0014;
    fBus.plug("snd-usb-audio");
    ASSERT_TRUE(fBus.startHost(counted ? std::vector<std::string>{"--count-as-velto", "0d8c:0014"}
                                       : std::vector<std::string>{}));
    ASSERT_TRUE(startDaemon());
    if (counted) {
        expectSavedSettingsInControls();
    } else {
        // Some other device: no user client, nothing pushed, nothing reset.
        EXPECT_FALSE(fBus.card().waitForValues("Mic Capture Volume", {128}, 500));
    }
    EXPECT_NE(fBus.devices().find("vendor 0x0d8c product 0x0014"), std::string::npos);
    EXPECT_EQ(fBus.usbfs().resets(), 0U);
}
INSTANTIATE_TEST_SUITE_P(HostDaemon, OtherInterfaceTest, ::testing::Bool());

} // namespace
