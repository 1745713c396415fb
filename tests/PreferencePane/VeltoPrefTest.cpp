// The Velto pane end to end: loaded by the host's loading code into an offscreen window,
// against a private iokit-sim and a private shared settings file.

#include "PaneHarness.h"

#include "InterfaceFileAudit.h"

#include "../Shared/DeviceTestFixture.h"
#include "../Shared/ProcessResources.h"
#include "../Shared/SharedSettingsFile.h"

#include "AppKit/Internal/InterfaceFile.h"
#include "PreferencePanes/SystemPreferences/PanePicker.h"
#include "Shared/OrvaneDriverInterface.h"

#include <QAccessible>
#include <QCheckBox>
#include <QIcon>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string kConnectedText =
    "A device is connected. Settings will be applied to it immediately.";
const std::string kNotConnectedText =
    "Settings will be applied to a device as soon as one is connected.";

using PropertyWrite = std::pair<uint32_t, uint32_t>; // identifier, value

uint32_t Word(int32_t value) {
    return static_cast<uint32_t>(value);
}

} // namespace

class VeltoPrefTest : public DeviceTestFixture {
protected:
    void TearDown() override {
        fPane.close();
        DeviceTestFixture::TearDown();
    }

    // The property writes (selector 3, two scalars) the driver has had since `from`.
    std::vector<PropertyWrite> WritesSince(const std::string& device, size_t from) {
        std::vector<PropertyWrite> writes;
        std::vector<DriverCall> calls = Calls(device);
        for (size_t i = from; i < calls.size(); ++i) {
            if (calls[i].selector == kOrvaneSelectorSetProperty && calls[i].scalars.size() == 2) {
                writes.emplace_back(static_cast<uint32_t>(calls[i].scalars[0]),
                                    static_cast<uint32_t>(calls[i].scalars[1]));
            }
        }
        return writes;
    }
    size_t CallCount(const std::string& device) { return Calls(device).size(); }
    size_t CallsOf(const std::string& device, uint32_t selector) {
        size_t count = 0;
        for (const DriverCall& call : Calls(device)) {
            count += call.selector == selector ? 1 : 0;
        }
        return count;
    }

    static int64_t Saved(const char* key) {
        return SharedSettingsFile::Integer(key).value_or(-99999);
    }

    // The user moves a slider to a position (as a drag that ends there sends it).
    void MoveSlider(const char* name, float position) {
        NSSlider* slider = fPane.slider(name);
        slider->setFloatValue(position);
        fPane.send("SliderChanged:", slider);
    }
    // A click on the button's box, where a user aims (a wide button's middle may lie
    // past its label).
    void Click(QAbstractButton* button) {
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
    }
    void ClickCheckBox(const char* name) { Click(fPane.widget<QCheckBox>(name)); }
    float Position(const char* name) { return fPane.slider(name)->floatValue(); }
    bool Checked(const char* name) { return fPane.checkBox(name)->state() == NSOnState; }

    // Records the release's version as the install does.
    void RecordVersion(const char* version) {
        const std::string tool = std::string(std::getenv("VELTO_BUILD_DIR")) +
                                 "/PreferencePane/velto-record-version " + version;
        ASSERT_EQ(std::system(tool.c_str()), 0);
    }

    PaneHarness fPane;
};

TEST_F(VeltoPrefTest, TheShippedInterfaceFileConnectsEveryOutletWithNothingReported) {
    NSAutoreleasePool pool;
    auto loading = Platform::PreferencePanes::LoadPaneBundle(PaneHarness::BundlePath());
    ASSERT_FALSE(loading.isError()) << loading.error().context();
    Platform::PreferencePanes::LoadedPane loaded = loading.releaseValue();
    ASSERT_TRUE(loaded.pane);
    Platform::AppKit::InterfaceFile::Reports reports;
    auto file = Platform::AppKit::InterfaceFile::load(
        QString::fromStdString(PaneHarness::BundlePath() + "/Contents/Resources/VeltoPref.ui"),
        loaded.pane.get(), false, &reports);
    ASSERT_TRUE(file);
    EXPECT_EQ(reports, Platform::AppKit::InterfaceFile::Reports{});
    EXPECT_EQ(InterfaceFileAudit::UnconnectedOutlets(loaded.pane.get()),
              std::vector<std::string>{});
    // The pane goes before its views, as the host lets it go.
    loaded.pane.reset();
}

TEST_F(VeltoPrefTest, FirstRunWritesTheDefaultsAndShowsThemWithoutVersions) {
    ASSERT_FALSE(SharedSettingsFile::HoldsEntries());
    fPane.open();

    EXPECT_EQ(Saved("BitDepth"), 1);
    EXPECT_EQ(Saved("Input Volume"), 1152);
    EXPECT_EQ(Saved("Output Volume Left"), 0);
    EXPECT_EQ(Saved("Output Volume Right"), 0);
    EXPECT_EQ(Saved("Output Mute"), 0);
    EXPECT_EQ(Saved("Output Linked"), 1);

    EXPECT_EQ(Position("fInput"), 18.0f);
    EXPECT_EQ(Position("fOutputLeft"), 0.0f);
    EXPECT_TRUE(Checked("fOutputLink"));
    EXPECT_FALSE(Checked("fOutputMute"));
    EXPECT_EQ(fPane.matrix("fBitDepthMatrix")->selectedTag(), 1);
    EXPECT_EQ(fPane.text("fVersions"), "(n/a)\n(n/a)");
    // The about page is shown.
    EXPECT_NE(fPane.widget<QTextEdit>("fWebText")->toPlainText().indexOf("Orvane Velto"), -1);
}

TEST_F(VeltoPrefTest, VersionLinesShowTheRecordedReleaseAndTheFirmwareFromEitherSource) {
    RecordVersion("1.8.1");
    struct Case {
        std::vector<std::string> attach;
        const char* firmware;
    };
    const Case cases[] = {
        {{"--firmware-property", "0x0108", "--firmware", "0x0900"}, "1.08"},
        {{"--firmware-property", "0x1234"}, "12.34"},
        {{"--firmware-property", "0x10108"}, "1.08"}, // bits above the low 16 are ignored
        {{"--firmware-property", "0x000A"}, "0.010"}, // a digit above 9 prints as it is
        {{"--firmware-property", "0x0150", "--firmware", "0x0200"}, "1.50"},
        // The driver tells 0, or cannot tell: the USB descriptor's "bcdDevice".
        {{"--firmware-property", "0", "--firmware", "0x0200"}, "2.00"},
        {{"--firmware-property", "0x0150", "--firmware", "0x0300", "--fault", "get-property:1"},
         "3.00"},
        {{"--firmware-property", "0", "--firmware", "0"}, "0.00"},
    };
    fPane.open();
    EXPECT_EQ(fPane.text("fVersions"), "1.8.1\n(n/a)");
    std::string previous;
    for (const Case& c : cases) {
        if (!previous.empty()) {
            Sim({"detach", previous});
            fPane.send("MaintainConnectionToDevice"); // the liveness check fails
        }
        previous = Attach(c.attach);
        fPane.send("MaintainConnectionToDevice"); // connects and reads the versions
        EXPECT_EQ(fPane.text("fInfoTextField"), kConnectedText);
        EXPECT_EQ(fPane.text("fVersions"), std::string("1.8.1\n") + c.firmware)
            << c.attach[0] << " " << c.attach[1];
    }
}

TEST_F(VeltoPrefTest, TheRegistryFallbackTakesTheFirstVeltoAndSkipsOtherVendors) {
    // Drivers that tell 0 send the pane to the registry for every device.
    Attach({"--vendor", "0x1234", "--firmware", "0x0900", "--firmware-property", "0"});
    Attach({"--firmware", "0x0300", "--firmware-property", "0", "--location", "0x11000000"});
    Attach({"--firmware", "0x0400", "--firmware-property", "0", "--location", "0x12000000"});
    fPane.open();
    EXPECT_EQ(fPane.text("fVersions"), "(n/a)\n3.00");
}

TEST_F(VeltoPrefTest, SlidersAndLinkWriteTheirPropertiesAndSaveEachChange) {
    const std::string device = Attach();
    fPane.open();
    ASSERT_TRUE(Checked("fOutputLink"));

    // Left moved with link on: both outputs take the level.
    size_t mark = CallCount(device);
    MoveSlider("fOutputLeft", -10.0f);
    EXPECT_EQ(WritesSince(device, mark),
              (std::vector<PropertyWrite>{{1004, Word(-640)}, {1005, Word(-640)}}));
    EXPECT_EQ(Position("fOutputRight"), -10.0f);
    EXPECT_EQ(Saved("Output Volume Left"), -640);
    EXPECT_EQ(Saved("Output Volume Right"), -640);

    // The input is never coupled; a position truncates toward zero and the slider snaps.
    mark = CallCount(device);
    MoveSlider("fInput", -0.5078125f);
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1006, Word(-32)}}));
    EXPECT_EQ(Position("fInput"), -0.5f);
    EXPECT_EQ(Saved("Input Volume"), -32);
    EXPECT_EQ(Position("fOutputLeft"), -10.0f);

    // Link off writes only the flag and moves nothing.
    mark = CallCount(device);
    ClickCheckBox("fOutputLink");
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1002, 0}}));
    EXPECT_EQ(Saved("Output Linked"), 0);

    // Unlinked, the outputs move alone.
    mark = CallCount(device);
    MoveSlider("fOutputRight", -12.5f);
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1005, Word(-800)}}));
    EXPECT_EQ(Position("fOutputLeft"), -10.0f);

    // Link on brings the louder side down to the quieter one: here the left.
    mark = CallCount(device);
    ClickCheckBox("fOutputLink");
    EXPECT_EQ(WritesSince(device, mark),
              (std::vector<PropertyWrite>{{1002, 1}, {1004, Word(-800)}}));
    EXPECT_EQ(Position("fOutputLeft"), -12.5f);
    EXPECT_EQ(Saved("Output Volume Left"), -800);

    // And the right, when it is the louder one.
    ClickCheckBox("fOutputLink");
    MoveSlider("fOutputRight", -2.25f);
    mark = CallCount(device);
    ClickCheckBox("fOutputLink");
    EXPECT_EQ(WritesSince(device, mark),
              (std::vector<PropertyWrite>{{1002, 1}, {1005, Word(-800)}}));
    EXPECT_EQ(Position("fOutputRight"), -12.5f);
    EXPECT_EQ(Saved("Output Volume Right"), -800);

    // Equal sides: only the flag.
    ClickCheckBox("fOutputLink");
    mark = CallCount(device);
    ClickCheckBox("fOutputLink");
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1002, 1}}));

    // Mute.
    mark = CallCount(device);
    ClickCheckBox("fOutputMute");
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1003, 1}}));
    EXPECT_EQ(Saved("Output Mute"), 1);

    // The device holds what the pane sent.
    DeviceState state = Device(device);
    EXPECT_EQ(state.volume[0], -32);
    EXPECT_EQ(state.volume[1], -800);
    EXPECT_EQ(state.volume[2], -800);
    EXPECT_EQ(state.isOutputMute, 1);
    EXPECT_EQ(state.isOutputLinked, 1);
}

TEST_F(VeltoPrefTest, WithoutADeviceEveryChangeIsStillSaved) {
    fPane.open();
    MoveSlider("fOutputLeft", -20.0f);
    ClickCheckBox("fOutputMute");
    EXPECT_EQ(Saved("Output Volume Left"), -1280);
    EXPECT_EQ(Saved("Output Volume Right"), -1280);
    EXPECT_EQ(Saved("Output Mute"), 1);
}

TEST_F(VeltoPrefTest, AMouseDragOnASliderReachesTheDriverAndTheFile) {
    const std::string device = Attach();
    fPane.open();
    QSlider* left = fPane.widget<QSlider>("fOutputLeft");
    QStyleOptionSlider option;
    option.initFrom(left);
    option.orientation = left->orientation();
    option.minimum = left->minimum();
    option.maximum = left->maximum();
    option.sliderPosition = left->sliderPosition();
    option.sliderValue = left->value();
    const QRect handle =
        left->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, left);
    const size_t mark = CallCount(device);

    // From the right end (0 dB) to the middle of the groove.
    QTest::mousePress(left, Qt::LeftButton, Qt::NoModifier, handle.center());
    QTest::mouseMove(left, QPoint(left->width() / 2, handle.center().y()));
    QTest::mouseRelease(left, Qt::LeftButton, Qt::NoModifier,
                        QPoint(left->width() / 2, handle.center().y()));

    const float position = Position("fOutputLeft");
    EXPECT_LT(position, -16.0f);
    EXPECT_GT(position, -48.0f);
    const int32_t level = static_cast<int32_t>(position * 64.0);
    const std::vector<PropertyWrite> writes = WritesSince(device, mark);
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], (PropertyWrite{1004, Word(level)}));
    EXPECT_EQ(writes.back(), (PropertyWrite{1005, Word(level)}));
    EXPECT_EQ(Saved("Output Volume Left"), level);
    EXPECT_EQ(Device(device).volume[1], level);
}

TEST_F(VeltoPrefTest, ChangesOnTheDeviceAreFollowedWrittenBackAndSaved) {
    const std::string device = Attach();
    fPane.open();
    ClickCheckBox("fOutputMute");
    ClickCheckBox("fOutputLink"); // off
    MoveSlider("fOutputRight", -5.0f);
    ASSERT_EQ(Saved("Output Mute"), 1);

    size_t mark = CallCount(device);
    Sim({"set", device, "1006", "1200"});
    ASSERT_TRUE(fPane.runUntil([&] { return Position("fInput") == 18.75f; }));
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1006, 1200}}));
    EXPECT_EQ(Saved("Input Volume"), 1200);

    // Link turned on at the device: the louder output (left, 0 dB) comes down.
    mark = CallCount(device);
    Sim({"set", device, "1002", "1"});
    ASSERT_TRUE(fPane.runUntil([&] { return Checked("fOutputLink"); }));
    EXPECT_EQ(WritesSince(device, mark),
              (std::vector<PropertyWrite>{{1002, 1}, {1004, Word(-320)}}));
    EXPECT_EQ(Position("fOutputLeft"), -5.0f);
    EXPECT_EQ(Saved("Output Linked"), 1);
    EXPECT_EQ(Saved("Output Volume Left"), -320);

    mark = CallCount(device);
    Sim({"set", device, "1003", "0"});
    ASSERT_TRUE(fPane.runUntil([&] { return !Checked("fOutputMute"); }));
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1003, 0}}));
    EXPECT_EQ(Saved("Output Mute"), 0);

    // Once in step, polls only read.
    mark = CallCount(device);
    ASSERT_TRUE(fPane.runUntil([&] { return CallCount(device) >= mark + 15; }));
    EXPECT_TRUE(WritesSince(device, mark).empty());
}

TEST_F(VeltoPrefTest, OpenedWithADeviceTheControlsShowItsRecordAndNothingIsPushed) {
    SharedSettingsFile::SetInteger("Input Volume", 64);
    const std::string device = Attach();
    Sim({"set", device, "1006", "2048"});
    Sim({"set", device, "1004", "-1024"});
    Sim({"set", device, "1005", "-1024"});
    Sim({"set", device, "bitDepth", "0"});
    fPane.open();

    EXPECT_EQ(Position("fInput"), 32.0f);
    EXPECT_EQ(Position("fOutputLeft"), -16.0f);
    EXPECT_EQ(fPane.matrix("fBitDepthMatrix")->selectedTag(), 0);
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorSetPreferenceData), 0u);
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorGetPreferenceData), 1u);

    // The status line is first written by the connection timer, 3 seconds on.
    EXPECT_NE(fPane.text("fInfoTextField"), kConnectedText);
    EXPECT_TRUE(fPane.runUntil([&] { return fPane.text("fInfoTextField") == kConnectedText; }));
}

TEST_F(VeltoPrefTest, TheStatusLineFollowsADeviceArrivingAndLeaving) {
    fPane.open();
    fPane.send("MaintainConnectionToDevice");
    EXPECT_EQ(fPane.text("fInfoTextField"), kNotConnectedText);

    const std::string device = Attach({"--firmware-property", "0x0108"});
    Sim({"set", device, "1006", "640"});
    fPane.send("MaintainConnectionToDevice");
    EXPECT_EQ(fPane.text("fInfoTextField"), kConnectedText);
    EXPECT_EQ(fPane.text("fVersions"), "(n/a)\n1.08");
    EXPECT_EQ(Position("fInput"), 10.0f);

    Sim({"detach", device});
    fPane.send("MaintainConnectionToDevice");
    EXPECT_EQ(fPane.text("fInfoTextField"), kNotConnectedText);
    // The firmware text stays as it was.
    EXPECT_EQ(fPane.text("fVersions"), "(n/a)\n1.08");
    fPane.send("MaintainConnectionToDevice");
    EXPECT_EQ(fPane.text("fInfoTextField"), kNotConnectedText);
}

// The keyboard alone, as a user without a mouse has it: each key goes where the focus is.
TEST_F(VeltoPrefTest, TheKeyboardAloneReachesAndDrivesEveryControl) {
    const std::string device = Attach();
    fPane.open();
    QWidget* view = fPane.view();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    auto focusedName = []() {
        QWidget* focused = QApplication::focusWidget();
        return focused != nullptr ? focused->objectName().toStdString() : std::string("(none)");
    };
    auto key = [&](Qt::Key code) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), code);
    };

    // The first control has the focus; Tab reaches every control in reading order, the
    // left column and then the about text.
    ASSERT_EQ(Device(device).bitDepth, 1);
    std::vector<std::string> order{focusedName()};
    for (int i = 0; i < 7; ++i) {
        key(Qt::Key_Tab);
        order.push_back(focusedName());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"fOutputLeft", "fOutputRight", "fOutputLink", "fOutputMute",
                                        "fInput", "bitDepth16", "fWebText", "fOutputLeft"}));

    // On a slider an arrow is one step (a quarter decibel), Page Up and Down a decibel;
    // each key sends one change, as one position of a drag does (linked: both outputs).
    ASSERT_TRUE(Checked("fOutputLink"));
    ASSERT_EQ(Position("fOutputLeft"), 0.0f);
    struct Step {
        Qt::Key key;
        int32_t level;
        const char* text;
    };
    const Step steps[] = {{Qt::Key_Left, -16, "−0.3 dB"},
                          {Qt::Key_PageDown, -80, "−1.3 dB"},
                          {Qt::Key_Down, -96, "−1.5 dB"},
                          {Qt::Key_PageUp, -32, "−0.5 dB"},
                          {Qt::Key_Right, -16, "−0.3 dB"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        size_t mark = CallCount(device);
        key(step.key);
        EXPECT_EQ(WritesSince(device, mark),
                  (std::vector<PropertyWrite>{{1004, Word(step.level)}, {1005, Word(step.level)}}));
        EXPECT_EQ(Saved("Output Volume Left"), step.level);
        EXPECT_EQ(fPane.text("outputLeftValue"), step.text);
        EXPECT_EQ(fPane.text("outputRightValue"), step.text);
    }

    // Space on each box; Muted shows while the outputs are muted.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "fOutputLink");
    size_t mark = CallCount(device);
    key(Qt::Key_Space);
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1002, 0}}));
    key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "fOutputMute");
    QWidget* muted = fPane.widget<QLabel>("mutedIndicator");
    EXPECT_FALSE(muted->isVisible());
    mark = CallCount(device);
    key(Qt::Key_Space);
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1003, 1}}));
    EXPECT_TRUE(muted->isVisible());
    EXPECT_EQ(fPane.text("mutedIndicator"), "Muted");
    key(Qt::Key_Space);
    EXPECT_FALSE(muted->isVisible());

    // The input: End is its top.
    key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "fInput");
    EXPECT_EQ(fPane.text("inputValue"), "+18.0 dB");
    mark = CallCount(device);
    key(Qt::Key_End);
    EXPECT_EQ(WritesSince(device, mark), (std::vector<PropertyWrite>{{1006, Word(48 * 64)}}));
    EXPECT_EQ(fPane.text("inputValue"), "+48.0 dB");

    // The bit depth: Space picks the focused resolution and an arrow the other; each
    // change sends the whole record.
    key(Qt::Key_Tab);
    ASSERT_EQ(focusedName(), "bitDepth16");
    key(Qt::Key_Space);
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorSetPreferenceData), 1u);
    EXPECT_EQ(Device(device).bitDepth, 0);
    key(Qt::Key_Down);
    EXPECT_EQ(focusedName(), "bitDepth24");
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorSetPreferenceData), 2u);
    EXPECT_EQ(Device(device).bitDepth, 1);
}

// What a screen reader says of each control: its name and, for a slider, its value in
// decibels, which follows the device too.
TEST_F(VeltoPrefTest, EveryControlHasAnAccessibleNameAndDescription) {
    const std::string device = Attach();
    fPane.open();
    auto spoken = [this](const char* name) {
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(fPane.widget<QWidget>(name));
        if (accessible == nullptr) {
            return std::string("(nothing)");
        }
        return (accessible->text(QAccessible::Name) + QStringLiteral(", ") +
                accessible->text(QAccessible::Description))
            .toStdString();
    };
    Sim({"set", device, "1004", std::to_string(-800)});
    ASSERT_TRUE(fPane.runUntil([&] { return Position("fOutputLeft") == -12.5f; }));
    EXPECT_EQ(spoken("fOutputLeft"), "Output left volume, −12.5 dB");
    EXPECT_EQ(fPane.text("outputLeftValue"), "−12.5 dB");
    // Linked: the right followed.
    EXPECT_EQ(spoken("fOutputRight"), "Output right volume, −12.5 dB");
    EXPECT_EQ(spoken("fInput"), "Input gain, +18.0 dB");
    for (const char* control : {"fOutputLink", "fOutputMute", "fBitDepthMatrix", "bitDepth16",
                                "bitDepth24", "fWebText"}) {
        SCOPED_TRACE(control);
        QAccessibleInterface* accessible =
            QAccessible::queryAccessibleInterface(fPane.widget<QWidget>(control));
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty());
        EXPECT_FALSE(accessible->text(QAccessible::Description).isEmpty());
    }
}

TEST_F(VeltoPrefTest, ABitDepthChoiceSendsTheWholeRecordOnlyWhenItChanges) {
    const std::string device = Attach();
    fPane.open();
    QRadioButton* sixteen = fPane.widget<QRadioButton>("bitDepth16");
    QRadioButton* twentyFour = fPane.widget<QRadioButton>("bitDepth24");

    Click(twentyFour); // already chosen
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorSetPreferenceData), 0u);

    Click(sixteen);
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorSetPreferenceData), 1u);
    EXPECT_EQ(Device(device).bitDepth, 0);
    EXPECT_EQ(Saved("BitDepth"), 0);
    EXPECT_EQ(fPane.text("fInfoTextField"), kConnectedText);
}

TEST_F(VeltoPrefTest, ABitDepthChoiceWithoutADeviceIsSaved) {
    fPane.open();
    Click(fPane.widget<QRadioButton>("bitDepth16"));
    EXPECT_EQ(Saved("BitDepth"), 0);
    EXPECT_EQ(fPane.text("fInfoTextField"), kNotConnectedText);
    // The daemon pushes it when the device arrives; the pane does not on connecting.
    const std::string device = Attach();
    fPane.send("MaintainConnectionToDevice");
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorSetPreferenceData), 0u);
}

TEST_F(VeltoPrefTest, TeardownClosesTheDriversUseAndSaves) {
    const std::string device = Attach();
    fPane.open();
    ASSERT_EQ(Device(device).connections, 1);
    SharedSettingsFile::Remove("Input Volume");
    fPane.close();
    EXPECT_EQ(CallsOf(device, kOrvaneSelectorClose), 1u);
    EXPECT_EQ(Device(device).connections, 0);
    EXPECT_EQ(Saved("Input Volume"), 1152);
}

TEST_F(VeltoPrefTest, TeardownAfterTheDeviceLeftClosesWhatWasLeftOfItsConnection) {
    fPane.open();
    const ProcessResources before = ProcessResources::Now();
    const std::string device = Attach();
    fPane.send("MaintainConnectionToDevice");
    ASSERT_EQ(fPane.text("fInfoTextField"), kConnectedText);
    Sim({"detach", device});
    fPane.send("MaintainConnectionToDevice");
    ASSERT_EQ(fPane.text("fInfoTextField"), kNotConnectedText);
    fPane.close();
    const ProcessResources after = ProcessResources::Now();
    EXPECT_EQ(after.portNames, before.portNames);
    EXPECT_EQ(after.descriptors, before.descriptors);
}

TEST_F(VeltoPrefTest, TeardownWithoutADeviceOnlySaves) {
    fPane.open();
    SharedSettingsFile::Remove("Input Volume");
    fPane.close();
    EXPECT_EQ(Saved("Input Volume"), 1152);
}

TEST_F(VeltoPrefTest, ADeviceThatComesAndGoesLeavesNoConnectionsDescriptorsOrPortNames) {
    fPane.open();
    std::vector<std::string> devices;
    ProcessResources settled;
    for (int round = 0; round < 6; ++round) {
        devices.push_back(Attach());
        fPane.send("MaintainConnectionToDevice");
        ASSERT_EQ(fPane.text("fInfoTextField"), kConnectedText);
        Sim({"detach", devices.back()});
        fPane.send("MaintainConnectionToDevice"); // fails the liveness message
        ASSERT_EQ(fPane.text("fInfoTextField"), kNotConnectedText);
        fPane.send("MaintainConnectionToDevice"); // tries anew, closing what was left
        if (round == 1) {
            settled = ProcessResources::Now();
        }
    }
    const ProcessResources now = ProcessResources::Now();
    EXPECT_EQ(now.descriptors, settled.descriptors);
    EXPECT_EQ(now.portNames, settled.portNames);
    EXPECT_EQ(now.sharedMappings, settled.sharedMappings);
    for (const std::string& device : devices) {
        EXPECT_EQ(Device(device).connections, 0) << device;
    }
}

TEST_F(VeltoPrefTest, ThePaneListShowsEachPanesIconAndOpensByReturnOrDoubleClick) {
    // The built pane and a bundle without an icon, in the machine's folder.
    const std::string folder =
        std::string(std::getenv("PLATFORM_ROOT")) + "/usr/local/share/PreferencePanes";
    std::filesystem::create_directories(folder + "/Plain.prefPane/Contents");
    std::filesystem::create_directory_symlink(PaneHarness::BundlePath(),
                                              folder + "/VeltoPref.prefPane");
    std::vector<std::string> opened;
    Platform::PreferencePanes::PanePicker picker(
        [&opened](const std::string& path) { opened.push_back(path); });
    picker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
    auto* list = picker.findChild<QListWidget*>(QStringLiteral("panes"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    QListWidgetItem* plain = list->item(0);
    QListWidgetItem* velto = list->item(1);
    ASSERT_EQ(velto->data(Qt::UserRole).toString().toStdString(), folder + "/VeltoPref.prefPane");
    // The Velto's own picture (its Info.plist names it), and a generic one for the other.
    const QImage bundled(
        QString::fromStdString(PaneHarness::BundlePath() + "/Contents/Resources/VeltoPref.png"));
    const QSize size = list->iconSize();
    EXPECT_EQ(velto->icon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
              QIcon(QPixmap::fromImage(bundled))
                  .pixmap(size)
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32));
    EXPECT_FALSE(plain->icon().isNull());
    // Both names start at the same place, beside their icons.
    EXPECT_EQ(list->visualItemRect(plain).left(), list->visualItemRect(velto).left());

    list->setFocus();
    list->setCurrentItem(velto);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.back(), folder + "/VeltoPref.prefPane");
    const QPoint middle = list->visualItemRect(plain).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened.back(), folder + "/Plain.prefPane");
}

TEST_F(VeltoPrefTest, InstallingPlacesThePaneWhereTheHostLooksAndRecordsTheVersion) {
    // A staged install into the private machine root: the pane, the host, the desktop
    // entry and the recorded version land exactly where they would on a machine.
    const std::string root = std::getenv("PLATFORM_ROOT");
    const std::string install = "env -u PLATFORM_ROOT DESTDIR='" + root + "' '" VELTO_CMAKE "'" +
                                " --install '" + std::getenv("VELTO_BUILD_DIR") +
                                "' --component pane --prefix /usr/local >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);

    const std::string installed = root + "/usr/local/share/PreferencePanes/VeltoPref.prefPane";
    const std::vector<std::string> panes = Platform::PreferencePanes::InstalledPanes();
    EXPECT_NE(std::find(panes.begin(), panes.end(), installed), panes.end());
    std::ifstream entry(root + "/usr/local/share/applications/velto-pref.desktop");
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_NE(text.str().find("Exec=\"/usr/local/bin/SystemPreferences\" "
                              "\"/usr/local/share/PreferencePanes/VeltoPref.prefPane\""),
              std::string::npos)
        << text.str();

    fPane.open(installed);
    EXPECT_EQ(fPane.text("fVersions"), "1.8.1\n(n/a)");
    // The settings the pane keeps sit beside the recorded version.
    EXPECT_EQ(Saved("Input Volume"), 1152);
}
