// The Velto pane, unchanged, against iokit-host inside a umockdev test bed: a slider
// moved in the pane changes the ALSA control; a control changed on the device side
// reaches the pane's controls and is saved; the device leaving and coming back while the
// pane is open is followed.

#include "HostBusWorld.h"
#include "PaneHarness.h"
#include "TemporaryHome.h"

#include "../Shared/SharedSettingsFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kConnectedText =
    "A device is connected. Settings will be applied to it immediately.";
const std::string kNotConnectedText =
    "Settings will be applied to a device as soon as one is connected.";
constexpr int kWait = 10000;

class HostPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        fBus.plug("snd-usb-audio");
        ASSERT_TRUE(fBus.startHost());
        fPane.open();
    }
    void TearDown() override {
        fPane.close();
        EXPECT_TRUE(fBus.stopHost()) << fBus.host().errorOutput();
        EXPECT_TRUE(fBus.card().unknownRequests().empty());
    }

    void MoveSlider(const char* name, float position) {
        NSSlider* slider = fPane.slider(name);
        slider->setFloatValue(position);
        fPane.send("SliderChanged:", slider);
    }
    float Position(const char* name) { return fPane.slider(name)->floatValue(); }
    bool Checked(const char* name) { return fPane.checkBox(name)->state() == NSOnState; }
    static int64_t Saved(const char* key) {
        return SharedSettingsFile::Integer(key).value_or(-99999);
    }

    TestSupport::TemporaryHome fHome;
    TestSupport::HostBusWorld fBus;
    PaneHarness fPane;
};

TEST_F(HostPaneTest, ASliderMovedInThePaneChangesTheControl) {
    // +24 dB is step 96 of the input's 1/4 dB steps; -10 dB step 216 of the output's,
    // on both sides while they are linked.
    MoveSlider("fInput", 24.0f);
    EXPECT_TRUE(fBus.card().waitForValues("Mic Capture Volume", {96}, kWait));
    EXPECT_EQ(Saved("Input Volume"), 1536);
    MoveSlider("fOutputLeft", -10.0f);
    EXPECT_TRUE(fBus.card().waitForValues("PCM Playback Volume", {216, 216}, kWait));
    EXPECT_EQ(Saved("Output Volume Right"), -640);
}

TEST_F(HostPaneTest, AControlChangedOnTheDeviceReachesThePaneAndIsSaved) {
    fBus.card().changeFromDevice("Mic Capture Volume", {40});
    ASSERT_TRUE(fPane.runUntil([&] { return Position("fInput") == 10.0f; }));
    EXPECT_EQ(Saved("Input Volume"), 640);
    fBus.card().changeFromDevice("PCM Playback Switch", {0, 0});
    ASSERT_TRUE(fPane.runUntil([&] { return Checked("fOutputMute"); }));
    EXPECT_EQ(Saved("Output Mute"), 1);
}

TEST_F(HostPaneTest, ADepartureAndAReturnWhileThePaneIsOpenAreFollowed) {
    fPane.send("MaintainConnectionToDevice");
    EXPECT_EQ(fPane.text("fInfoTextField"), kConnectedText);
    fBus.unplug();
    ASSERT_TRUE(fPane.runUntil([&] { return fPane.text("fInfoTextField") == kNotConnectedText; }));
    // Back with another level set on it meanwhile: the pane shows the device's own.
    fBus.card().changeFromDevice("Mic Capture Volume", {160});
    fBus.plug("snd-usb-audio");
    ASSERT_TRUE(fPane.runUntil([&] { return fPane.text("fInfoTextField") == kConnectedText; }));
    EXPECT_TRUE(fPane.runUntil([&] { return Position("fInput") == 40.0f; }));
}

} // namespace
