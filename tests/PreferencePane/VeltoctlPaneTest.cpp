// veltoctl beside an open pane on the same Velto: the pane follows a veltoctl change as
// it follows one made on the device, the settings file keeps both programs' changes, and
// veltoctl watch sees what the pane changes.

#include "PaneHarness.h"

#include "../Shared/DeviceTestFixture.h"
#include "../Shared/SharedSettingsFile.h"
#include "../VeltoControl/VeltoctlProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using TestSupport::RunVeltoctl;

class VeltoctlPaneTest : public DeviceTestFixture {
protected:
    void TearDown() override {
        fPane.close();
        DeviceTestFixture::TearDown();
    }
    float Position(const char* name) { return fPane.slider(name)->floatValue(); }
    bool Checked(const char* name) { return fPane.checkBox(name)->state() == NSOnState; }
    void MoveSlider(const char* name, float position) {
        NSSlider* slider = fPane.slider(name);
        slider->setFloatValue(position);
        fPane.send("SliderChanged:", slider);
    }
    static int64_t Saved(const char* key) {
        return SharedSettingsFile::Integer(key).value_or(-99999);
    }

    PaneHarness fPane;
};

TEST_F(VeltoctlPaneTest, ThePaneFollowsASetWithinTwoTenthsOfASecondAndNoChangeIsLost) {
    Attach();
    fPane.open();
    ASSERT_TRUE(Checked("fOutputLink"));

    ASSERT_EQ(RunVeltoctl({"set", "input", "+6dB"}).status, 0);
    const auto done = std::chrono::steady_clock::now();
    ASSERT_TRUE(fPane.runUntil([&] { return Position("fInput") == 6.0f; }, 5s));
    EXPECT_LE(std::chrono::steady_clock::now() - done, 200ms);

    // The pane's own change, then veltoctl's again: the file holds all three.
    MoveSlider("fOutputLeft", -10.0f);
    ASSERT_EQ(RunVeltoctl({"set", "mute", "on"}).status, 0);
    ASSERT_TRUE(fPane.runUntil([&] { return Checked("fOutputMute"); }, 5s));
    fPane.runFor(300ms); // a few more polls and saves of the pane's
    EXPECT_EQ(Saved("Input Volume"), 384);
    EXPECT_EQ(Saved("Output Volume Left"), -640);
    EXPECT_EQ(Saved("Output Volume Right"), -640);
    EXPECT_EQ(Saved("Output Mute"), 1);
    EXPECT_EQ(Position("fOutputRight"), -10.0f);
}

TEST_F(VeltoctlPaneTest, WatchSeesThePanesChange) {
    Attach();
    fPane.open();
    TestSupport::VeltoctlWatch watch;
    ASSERT_NE(watch.lineWith("\"event\":\"start\"", 5s), "");
    MoveSlider("fInput", 30.25f);
    EXPECT_EQ(watch.lineWith("change", 2s),
              "{\"event\":\"change\",\"key\":\"input\",\"value\":30.25,\"source\":\"device\"}");
}
