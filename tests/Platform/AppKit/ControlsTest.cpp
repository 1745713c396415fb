// The controls driven with real mouse events on real widgets (offscreen): what each sends
// and what each holds.

#include "AppKitTestSupport.h"

#include "AppKit/Internal/SliderValueLabel.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gmock/gmock.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

class ControlsTest : public testing::Test {
protected:
    void SetUp() override {
        AppKitTest::StartApplication();
        // The recorder has to exist before the file is loaded, since loading connects the outlets
        // and actions to it as the owner.
        fRecorder = Recorder::init();
        fFile = AppKitTest::LoadFixture("Controls.ui", fRecorder.get());
        ASSERT_TRUE(fFile);
        fFile->firstWindow()->makeKeyAndOrderFront(nil);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fFile->topLevel()));
    }

    QWidget* widget(NSView* view) { return view->widget(); }

    // Members are destroyed in reverse order, so the file goes first, while this reference to the
    // recorder is still held.
    Retained<Recorder> fRecorder;
    std::unique_ptr<Platform::AppKit::InterfaceFile> fFile;
};

// Follows Qt's convention for mouse events: a move names no button of its own and carries the held
// ones in buttons, while a release names the left button and passes the state after it, which is
// none. sendEvent delivers synchronously, so the effects can be checked as soon as this returns.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

TEST_F(ControlsTest, OutletsAreConnectedByNameAndTagsComeFromTheFile) {
    ASSERT_NE(fRecorder->fSlider, nil);
    ASSERT_NE(fRecorder->fCheck, nil);
    ASSERT_NE(fRecorder->fMatrix, nil);
    ASSERT_NE(fRecorder->fField, nil);
    ASSERT_NE(fRecorder->fLog, nil);
    EXPECT_EQ(fRecorder->fSlider->tag(), 1);
    EXPECT_EQ(fRecorder->fSlider->selectedTag(), 1);
    EXPECT_NE(dynamic_cast<NSTextView*>(fRecorder->fLog->documentView()), nullptr);
    EXPECT_EQ(fRecorder->fLog->documentView()->enclosingScrollView(), fRecorder->fLog);
    EXPECT_EQ(fRecorder->fSlider->window(), fFile->firstWindow());
    EXPECT_EQ(fRecorder->fSlider->superview(), fFile->topLevelView());
    // A window outlet the file does not name stays nil, without a word.
    EXPECT_EQ(fRecorder->fCompleteWindow, nil);
}

TEST_F(ControlsTest, ADragGivesFloatPositionsAndOneActionPerStep) {
    NSSlider* slider = fRecorder->fSlider;
    auto* qslider = static_cast<QSlider*>(widget(slider));
    // Starting at the low end leaves the whole drag to the right free. This comes before the
    // connection below, so the jump to the start is not counted as a step.
    slider->setFloatValue(-64.0f);
    // QSlider's own initStyleOption is protected, so the option is filled by hand. The style needs
    // range, position and orientation to tell where the handle is, and the press must land on the
    // handle for a drag to begin.
    QStyleOptionSlider option;
    option.initFrom(qslider);
    option.minimum = qslider->minimum();
    option.maximum = qslider->maximum();
    option.sliderPosition = qslider->value();
    option.sliderValue = qslider->value();
    option.orientation = Qt::Horizontal;
    QRect handle = qslider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                    QStyle::SC_SliderHandle, qslider);
    QPoint at = handle.center();
    std::vector<int> positions;
    QObject::connect(qslider, &QSlider::valueChanged,
                     [&positions](int position) { positions.push_back(position); });
    SendMouse(qslider, QEvent::MouseButtonPress, at, Qt::LeftButton);
    // Ten moves of 7 pixels end at 70, and the release comes at that same point, so it adds no
    // further movement.
    for (int step = 1; step <= 10; ++step) {
        SendMouse(qslider, QEvent::MouseMove, at + QPoint(step * 7, 0), Qt::LeftButton);
    }
    SendMouse(qslider, QEvent::MouseButtonRelease, at + QPoint(70, 0), Qt::NoButton);

    ASSERT_FALSE(positions.empty());
    // Actions are compared with the position changes Qt reported and not with the ten moves,
    // because how many positions 7 pixels cover depends on the slider's width and style.
    ASSERT_EQ(fRecorder->values.size(), positions.size());
    // Exact comparison works because multiples of 0.25 in this range have exact float forms:
    // position 10 gives -64 + 2.5 = -61.5.
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Each step of 76/304 = 0.25 a position, as a float.
        EXPECT_EQ(fRecorder->values[i], -64.0f + 0.25f * static_cast<float>(positions[i]));
    }
    EXPECT_GT(fRecorder->values.back(), -64.0f);
    EXPECT_EQ(slider->floatValue(), fRecorder->values.back());
}

TEST_F(ControlsTest, SetFloatValueHoldsAnyFloatExactlyAndSendsNothing) {
    NSSlider* slider = fRecorder->fSlider;
    auto* qslider = static_cast<QSlider*>(widget(slider));
    // These include values between two positions, such as 1e-7, and values beyond both ends.
    // Reading them back unchanged shows that the control keeps the float itself and does not work
    // it out from the widget's whole-number position.
    for (float value : {-0.5078125f, 18.75f, 1e-7f, -64.0f, 500.0f, -1000.0f}) {
        slider->setFloatValue(value);
        EXPECT_EQ(slider->floatValue(), value);
    }
    // Out of range: kept as it is, shown at the end.
    slider->setFloatValue(500.0f);
    EXPECT_EQ(qslider->value(), qslider->maximum());
    // -0.5 lies 63.5 above the low end of -64, and 63.5 / 0.25 = 254, so it falls on a position
    // without rounding.
    slider->setFloatValue(-0.5f);
    EXPECT_EQ(qslider->value(), 254); // 63.5 of 76, in 304 positions
    slider->setNeedsDisplay(YES);
    EXPECT_TRUE(fRecorder->events.empty());
}

TEST_F(ControlsTest, CheckBoxClicksToggleTheStateAndSendOnce) {
    NSButton* box = fRecorder->fCheck;
    // The click goes near the left edge at half height, where the box is drawn. A check box reacts
    // only over its indicator and label, so the middle of a wide widget could miss both.
    auto click = [box]() {
        QTest::mouseClick(box->widget(), Qt::LeftButton, {},
                          QPoint(5, box->widget()->height() / 2));
    };
    click();
    EXPECT_EQ(box->state(), NSOnState);
    click();
    EXPECT_EQ(box->state(), NSOffState);
    EXPECT_THAT(fRecorder->events, ElementsAre("check 1", "check 0"));
    // Set from code: nothing sent; a mixed box clicked goes on and stays two-state.
    box->setState(NSMixedState);
    EXPECT_EQ(box->state(), NSMixedState);
    // Three clicks from mixed give on, off, on. If the box had become three-state, the mixed value
    // would turn up again among the recorded lines.
    click();
    click();
    click();
    EXPECT_THAT(fRecorder->events,
                ElementsAre("check 1", "check 0", "check 1", "check 0", "check 1"));
}

TEST_F(ControlsTest, AMatrixChoiceGivesItsCellsTag) {
    NSMatrix* matrix = fRecorder->fMatrix;
    EXPECT_EQ(matrix->numberOfRows(), 2);
    EXPECT_EQ(matrix->numberOfColumns(), 1);
    EXPECT_EQ(matrix->selectedTag(), 0);
    // Rows count from 0, so this is the second of the two cells, and its tag of 1 is what the
    // matrix reports once it is chosen.
    QWidget* row1 = widget(matrix->cellAtRow_column(1, 0));
    QTest::mouseClick(row1, Qt::LeftButton, {}, QPoint(5, row1->height() / 2));
    EXPECT_EQ(matrix->selectedTag(), 1);
    EXPECT_EQ(matrix->selectedRow(), 1);
    EXPECT_THAT(fRecorder->events, ElementsAre("matrix 1"));
    matrix->selectCellAtRow_column(0, 0);
    EXPECT_EQ(matrix->selectedTag(), 0);
    // Row 5 does not exist in a matrix of two rows; the request must leave the earlier selection
    // as it was.
    matrix->selectCellAtRow_column(5, 0);
    EXPECT_EQ(matrix->selectedTag(), 0);
    // Still only the line from the mouse click: neither selection made from code sends the action.
    EXPECT_EQ(fRecorder->events.size(), 1u);
}

TEST_F(ControlsTest, TextFieldsAndButtonsShowTheirTextsAsPlainText) {
    // The text looks like markup on purpose: Qt labels detect rich text by default, and here the
    // tags must come back as ordinary characters.
    fRecorder->fField->setStringValue((NSString*)CFSTR("<b>A device is connected.</b>"));
    EXPECT_TRUE(CFEqual((CFStringRef)fRecorder->fField->stringValue(),
                        CFSTR("<b>A device is connected.</b>")));
    fRecorder->fButton->setTitle((NSString*)CFSTR("Less Information"));
    EXPECT_TRUE(CFEqual((CFStringRef)fRecorder->fButton->title(), CFSTR("Less Information")));
    // A click made from code does send the action, unlike a value set from code. The line has no
    // number because the button's tag is 0.
    fRecorder->fButton->performClick(nil);
    EXPECT_THAT(fRecorder->events, ElementsAre("button"));
}

TEST(InterfaceFileTest, MissingOutletsAndActionsAreReportedAndTheFileStillLoads) {
    AppKitTest::StartApplication();
    Retained<Recorder> recorder = Recorder::init();
    Platform::AppKit::InterfaceFile::Reports reports;
    // The capture starts before the load, so anything the loader printed would be caught.
    AppKitTest::CapturedStandardError captured;
    auto file = AppKitTest::LoadFixture("Broken.ui", recorder.get(), &reports);
    // Collected, not printed: the caller decides.
    EXPECT_EQ(captured.text(), "");
    ASSERT_TRUE(file);
    EXPECT_EQ(reports.size(), 3u);
    // The reports are joined into one text so that the checks below do not depend on the order in
    // which the problems were found.
    std::string text;
    for (const std::string& line : reports) {
        EXPECT_THAT(line, StartsWith("Interface file " + AppKitTest::Fixture("Broken.ui") + ": "));
        text += line + "\n";
    }
    EXPECT_THAT(text, HasSubstr("Recorder has no outlet fNoSuchField"));
    EXPECT_THAT(text, HasSubstr("Recorder has no action NoSuchAction:"));
    EXPECT_THAT(text, HasSubstr("outlet fSlider of Recorder does not take a QLabel"));
    // An outlet of the wrong type is left nil, so the owner never holds a label through a slider
    // pointer.
    EXPECT_EQ(recorder->fSlider, nil);
}

TEST(InterfaceFileTest, AFileThatCannotBeReadOrWhoseObjectsCannotBeMadeGivesNothing) {
    AppKitTest::StartApplication();
    struct Case {
        const char* file;
        bool createObjects;
        const char* report;
    };
    // Only the last case asks for the file's objects to be created, because its failure arises at
    // that step; the other two fail while the file is being opened or parsed.
    const Case cases[] = {
        {"NoSuchFile.ui", false, "cannot be opened"},
        {"NotAnInterface.ui", false, "cannot be loaded"},
        {"UnknownObject.ui", true, "no class NoSuchController to create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Platform::AppKit::InterfaceFile::Reports reports;
        EXPECT_FALSE(Platform::AppKit::InterfaceFile::load(
            QString::fromStdString(AppKitTest::Fixture(c.file)), NSApp, c.createObjects, &reports));
        // One failure gives exactly one report. The check has to be an ASSERT, since reports[0] is
        // read next.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_THAT(reports[0], HasSubstr(c.report));
    }
}

} // namespace

namespace {

TEST(SliderValueLabelTest, ValuesReadWithTheirSignAndUnit) {
    struct Case {
        double value;
        int decimals;
        const char* unit;
        const char* text;
    };
    // The expected texts use the true minus sign U+2212, not the ASCII hyphen. The sign is settled
    // after rounding: -0.015625 at one decimal becomes zero and loses it. Halves round away from
    // zero, so -0.25 reads as 0.3 with a minus, where printf would give 0.2.
    const Case cases[] = {
        {-12.5, 1, "dB", "−12.5 dB"}, {18.0, 1, "dB", "+18.0 dB"},
        {0.0, 1, "dB", "0.0 dB"},     {-0.015625, 1, "dB", "0.0 dB"}, // shows as zero
        {-64.0, 1, "dB", "−64.0 dB"}, {-0.25, 1, "dB", "−0.3 dB"},
        {18.75, 0, "dB", "+19 dB"},   {3.5, 2, "", "+3.50"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Platform::AppKit::SliderValueLabel::valueText(c.value, c.decimals,
                                                                QString::fromUtf8(c.unit))
                      .toStdString(),
                  c.text)
            << c.value;
    }
}

} // namespace
