// The uninstaller's window flow on real widgets, offscreen: the interface file of the
// bundle with its controller, the bundle's texts, a recording engine in the real one's
// place, and the restart sent to a recording stand-in of logind on a private bus. The
// test program lies in a bundle of its own, which is its main bundle.

#include "RecordingEngine.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Uninstaller/UninstallerController.h"

#include <Foundation/Foundation.h>

#include "AppKit/Internal/InterfaceFile.h"
#include "AppKit/Internal/ViewBinding.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "ChildProcess.h"
#include "InterfaceFileAudit.h"
#include "PipedProcess.h"
#include "TemporaryHome.h"
#include "TestBundle.h"

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// Titles are compared with the sheet's label word for word, so they have to match the texts the
// bundle supplies. The first is the confirmation sheet's title; the second is also what the key
// sharedWarningTitle resolves to in the alert test below.
const char kConfirmTitle[] = "Uninstalling the Velto software needs a restart afterwards.";
const char kWarningTitle[] = "The Velto software will be removed for every user of this computer.";

// Goes through the main bundle at each call, so the same code reads the test bundle's files in a
// normal run and the copied ones when the read-me test starts this program from another bundle.
std::string Resource(const char* name) {
    return NSBundle::mainBundle()->resourcePath()->UTF8String() + std::string("/") + name;
}

// Holds one loaded interface file with its controller and main window. SetUp resets the
// process-wide recording, load() brings the window up, and a test then calls the controller's
// actions or sends clicks and keys. Results are read back from the widgets by object name and from
// RecordingEngine::Calls(). Each test calls load() itself, because one of them loads an altered
// file.
class UninstallerWindowTest : public ::testing::Test {
protected:
    // The variables are set before the application object is asked for, since Qt reads its
    // platform choice when the application is constructed. The last argument 0 leaves a value that
    // is already in the environment, so a run can be watched on a real display.
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ::setenv("VELTO_SHEET_SLIDE_MS", "0", 0);
        NSApplication::sharedApplication();
        // The recording outlives a test, so calls, answer and hook of the previous one are cleared
        // here. The default answer is status 0 with a two-line log, which leads to the completion
        // sheet.
        RecordingEngine::Calls().clear();
        RecordingEngine::Answer(0, "root half\nuser half\n");
        // A hook may refer to local variables of the test that set it, as the keyboard test's
        // does, so it must not run in a later test.
        RecordingEngine::DuringCall() = nullptr;
    }

    // Loads the file, wakes its objects and returns once the main window is exposed, so that later
    // visibility checks mean something. A different path may be given for an altered copy of the
    // interface file.
    void load(const std::string& path = Resource("Uninstaller.ui")) {
        fFile = Platform::AppKit::InterfaceFile::load(QString::fromStdString(path), NSApp, true,
                                                      &fReports);
        ASSERT_TRUE(fFile);
        ASSERT_FALSE(fFile->objects().empty());
        // The cast is unchecked: it relies on the controller being the first object in the
        // interface file. A new object placed ahead of it there would break every test that uses
        // fController.
        fController = static_cast<UninstallerController*>(fFile->objects().front().get());
        fFile->awake();
        fMain = fFile->firstWindow();
        fMain->makeKeyAndOrderFront(nil);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->widget()));
    }

    // Searches below the file's top-level widget and matches both name and type W; null when
    // either does not fit.
    template <class W = QWidget> W* widget(const char* name) const {
        return fFile->topLevel()->findChild<W*>(QLatin1String(name));
    }
    // Searches all widgets of the application, hidden ones included, so the window is found before
    // its sheet is shown and after it has closed. Tests can therefore ask it for isVisible() in
    // either state.
    NSWindow* completeWindow() const {
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->objectName() == QLatin1String("fCompleteWindow")) {
                return Platform::AppKit::ViewBinding::windowFor(w);
            }
        }
        return nil;
    }

    // Lets pending events run first, so a sheet that is just opening or closing has settled. A
    // hidden alert is passed over, which makes null the answer for "no alert on screen"; the tests
    // assert on that as well.
    static QWidget* shownAlert() {
        QApplication::processEvents();
        // A sheet is drawn inside its window: not a top-level widget.
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->objectName() == QLatin1String("NSAlertSheet") && w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }
    // A missing label gives "(none)" rather than an empty string, so a part that is absent and a
    // part without text are told apart. buttonText does the same for buttons.
    static std::string alertText(QWidget* alert, const char* part) {
        auto* label = alert->findChild<QLabel*>(QLatin1String(part));
        return label != nullptr ? label->text().toStdString() : "(none)";
    }
    static std::string buttonText(QWidget* alert, const char* button) {
        auto* b = alert->findChild<QPushButton*>(QLatin1String(button));
        return b != nullptr ? b->text().toStdString() : "(none)";
    }
    // Presses a button of the alert on screen; false when there is none.
    static bool press(const char* button) {
        // Also false when the alert has no button of that name. Events run after the click, so on
        // return the sheet has ended and a following one, such as the warning after the
        // confirmation, can already be found.
        QWidget* alert = shownAlert();
        auto* b =
            alert != nullptr ? alert->findChild<QPushButton*>(QLatin1String(button)) : nullptr;
        if (b == nullptr) {
            return false;
        }
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
        return true;
    }

    // Looks through all widgets instead of below the completion window, because the log view is
    // not inside that window while the sheet is collapsed.
    static QWidget* findLog() {
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->objectName() == QLatin1String("fCompleteUninstallLog")) {
                return w;
            }
        }
        return nullptr;
    }
    // Reads the text as a Qt property, so the view's exact class does not matter here. The result
    // is empty both for an empty log and for no log view.
    static std::string logText() {
        QWidget* edit = findLog();
        return edit != nullptr ? edit->property("plainText").toString().toStdString() : "";
    }

    // What the calls below autorelease, as the main loop's pool would around each event.
    NSAutoreleasePool fPool;
    // Declared after the pool and so destroyed before it. fController points at one of this file's
    // objects, and fMain is taken from it too; neither is released by the fixture.
    std::unique_ptr<Platform::AppKit::InterfaceFile> fFile;
    Platform::AppKit::InterfaceFile::Reports fReports;
    UninstallerController* fController = nullptr;
    NSWindow* fMain = nil;
};

// Checks the connections from two sides: the loader's reports must equal a freshly made, empty
// set, and the audit goes by the controller's own outlets.
TEST_F(UninstallerWindowTest, TheShippedInterfaceFileConnectsEveryOutletWithNothingReported) {
    load();
    EXPECT_EQ(fReports, Platform::AppKit::InterfaceFile::Reports{});
    // The window flow is written to do without the MIDI box.
    EXPECT_EQ(InterfaceFileAudit::UnconnectedOutlets(fController, {"fRemoveMidiDevices"}),
              std::vector<std::string>{});
}

// Each case names the buttons to press in order, the sheet titles expected on the way and the
// number of engine calls. With "warning, cancel the warning", for instance, "default" answers the
// confirmation, "alternate" answers the warning, two titles are collected and the engine is called
// 0 times.
TEST_F(UninstallerWindowTest, BothConfirmationFlowsAndTheirCancelPaths) {
    load();
    struct Case {
        const char* what;
        bool withWarning;
        std::vector<const char*> presses;
        std::vector<std::string> titles; // of the sheets seen, in order
        size_t engineCalls;
    } cases[] = {
        {"proceed", false, {"default"}, {kConfirmTitle}, 1},
        {"cancel", false, {"alternate"}, {kConfirmTitle}, 0},
        {"warning, proceed twice", true, {"default", "default"}, {kConfirmTitle, kWarningTitle}, 1},
        {"warning, cancel first", true, {"alternate"}, {kConfirmTitle}, 0},
        {"warning, cancel the warning",
         true,
         {"default", "alternate"},
         {kConfirmTitle, kWarningTitle},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingEngine::Calls().clear();
        // With this status a run of the engine ends without an error sheet or a completion sheet.
        // The cases that proceed can then share the closing checks with those that cancel, and no
        // sheet is left over for the next case.
        RecordingEngine::Answer(kHelperToolCanceledErr, "cancelled\n");
        if (c.withWarning) {
            fController->uninstallWithWarning(nil);
        } else {
            fController->uninstall(nil);
        }
        std::vector<std::string> titles;
        for (const char* button : c.presses) {
            // Looked up anew for each press, since the second press goes to another sheet. The
            // title is read before the press, because the press ends the sheet.
            QWidget* alert = shownAlert();
            ASSERT_NE(alert, nullptr);
            titles.push_back(alertText(alert, "title"));
            EXPECT_EQ(buttonText(alert, "default"), "Continue");
            EXPECT_EQ(buttonText(alert, "alternate"), "Cancel");
            EXPECT_EQ(buttonText(alert, "other"), "(none)");
            ASSERT_TRUE(press(button));
        }
        // Comparing the whole list also catches a warning that appears in the wrong flow or comes
        // before the confirmation.
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(RecordingEngine::Calls().size(), c.engineCalls);
        // A cancelled password dialog and a cancelled sheet alike end with no sheet.
        EXPECT_EQ(shownAlert(), nullptr);
        EXPECT_EQ(fMain->attachedSheet(), nil);
    }
}

// The keyboard alone, as a user without a mouse has it: each key goes where the focus is.
TEST_F(UninstallerWindowTest, TheKeyboardAloneDrivesTheWindowAndEverySheet) {
    // Being exposed is not enough for this test: Qt reports a focus widget only while one of its
    // windows is active, so activation is awaited as well.
    load();
    fMain->widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fMain->widget()));
    // Asks for the focus widget at every key, because the key before may have moved the focus or
    // replaced the sheet. Events run afterwards so that the next lookup sees the result.
    auto key = [](int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, static_cast<Qt::Key>(code), modifiers);
        QApplication::processEvents();
    };
    auto focusedName = []() {
        QWidget* focused = QApplication::focusWidget();
        return focused != nullptr ? focused->objectName().toStdString() : std::string("(none)");
    };
    // Two parts of the main window that take turns: the buttons normally, the other while the
    // engine runs.
    auto* buttons = widget("fUninstallButtons");
    auto* underWay = widget("fUninstallUnderWay");
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(underWay, nullptr);
    EXPECT_FALSE(underWay->isVisible());

    // Tab from the read-me reaches the box and the buttons in reading order; Space on
    // Uninstall opens the confirmation, whose default button has the focus; Escape cancels.
    EXPECT_EQ(focusedName(), "fReadMe");
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        key(Qt::Key_Tab);
        order.push_back(focusedName());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"fRemoveMidiDevices", "quitButton", "uninstallButton"}));
    key(Qt::Key_Space);
    QWidget* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alertText(alert, "title"), kConfirmTitle);
    EXPECT_EQ(focusedName(), "default");
    // The window's own controls are out of reach while the sheet shows.
    EXPECT_FALSE(widget("uninstallButton")->isEnabled());
    key(Qt::Key_Escape);
    EXPECT_EQ(shownAlert(), nullptr);
    EXPECT_TRUE(widget("uninstallButton")->isEnabled());
    EXPECT_TRUE(RecordingEngine::Calls().empty());
    // The focus is back on the window's controls.
    EXPECT_EQ(focusedName(), "uninstallButton");

    // Return on each sheet: the confirmation, then the warning; Tab moves within a sheet.
    key(Qt::Key_Space);
    // Tab must stay inside the sheet, and Shift+Tab brings the focus back to the default button,
    // which the Return below needs.
    key(Qt::Key_Tab);
    EXPECT_NE(focusedName(), "default");
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_TRUE(shownAlert()->isAncestorOf(QApplication::focusWidget()));
    key(Qt::Key_Backtab);
    EXPECT_EQ(focusedName(), "default");
    // The busy state exists only during the engine call, so it has to be sampled from the hook;
    // once the call returns the buttons are back. The flag starts false, so the check below also
    // fails if the hook never ran.
    bool sawTheWindowBusy = false;
    RecordingEngine::DuringCall() = [&]() {
        // The sheet has gone and the window says why it does not answer.
        sawTheWindowBusy = shownAlert() == nullptr && fMain->attachedSheet() == nil &&
                           underWay->isVisible() && !buttons->isVisible();
    };
    // The first Return only exchanges the confirmation for the warning, which shows that the
    // Uninstall button takes the flow with the warning. The engine is reached by the second
    // Return.
    key(Qt::Key_Return);
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(alertText(shownAlert(), "title"), kWarningTitle);
    key(Qt::Key_Return);
    EXPECT_EQ(RecordingEngine::Calls().size(), 1u);
    EXPECT_TRUE(sawTheWindowBusy);
    EXPECT_FALSE(underWay->isVisible());
    EXPECT_TRUE(buttons->isVisible());

    // The completion sheet: its default button (Restart) has the focus; Shift+Tab reaches
    // the toggle, Space shows the log, Tab goes on to the log and the other buttons.
    NSWindow* complete = completeWindow();
    ASSERT_NE(complete, nil);
    ASSERT_EQ(fMain->attachedSheet(), complete);
    EXPECT_EQ(focusedName(), "fCompleteRestartButton");
    key(Qt::Key_Backtab);
    EXPECT_EQ(focusedName(), "fCompleteDoneButton");
    key(Qt::Key_Backtab);
    EXPECT_EQ(focusedName(), "fCompleteMoreInfoToggleButton");
    // Taken before the log opens, as the base for the height check: expanding adds exactly 200 to
    // the frame.
    const NSRect collapsed = complete->frame();
    key(Qt::Key_Space);
    EXPECT_EQ(complete->frame().size.height - collapsed.size.height, 200);
    // Starting from the toggle, four Tabs make one full round and end on the toggle again. The log
    // is now a stop between Restart and the toggle.
    order.clear();
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        order.push_back(focusedName());
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"fCompleteDoneButton", "fCompleteRestartButton",
                                        "fCompleteUninstallLog", "fCompleteMoreInfoToggleButton"}));
    // No cancel button: Escape leaves the sheet as it is.
    key(Qt::Key_Escape);
    EXPECT_EQ(fMain->attachedSheet(), complete);
}

// The error sheet has just its default button, yet Escape closes it as Return does, unlike on the
// completion sheet. The error number plays no part in these checks.
TEST_F(UninstallerWindowTest, TheKeyboardAloneDismissesTheErrorSheet) {
    load();
    fMain->widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fMain->widget()));
    for (int dismissKey : {Qt::Key_Return, Qt::Key_Escape}) {
        fController->reportError(-43);
        QWidget* alert = shownAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "default");
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(dismissKey));
        QApplication::processEvents();
        EXPECT_EQ(shownAlert(), nullptr) << dismissKey;
        EXPECT_EQ(fMain->attachedSheet(), nil);
    }
}

// Only an unchecked box keeps the devices; the partly checked state counts as on. The
// confirmation's end method is called directly with the default return code, which goes straight
// to the engine without showing the sheet.
TEST_F(UninstallerWindowTest, TheMidiDevicesGoUnlessTheBoxIsOff) {
    load();
    auto* box = widget<QCheckBox>("fRemoveMidiDevices");
    ASSERT_NE(box, nullptr);
    box->setTristate(true);
    for (Qt::CheckState state : {Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked}) {
        box->setCheckState(state);
        fController->checkRestartSheetDidEnd_returnCode_contextInfo(nil, NSAlertDefaultReturn,
                                                                    nullptr);
        // The engine answers 0 here, so each round leaves the completion sheet attached. It is
        // ended before the next round starts.
        if (NSWindow* sheet = fMain->attachedSheet()) {
            NSApp->endSheet(sheet);
        }
    }
    EXPECT_THAT(RecordingEngine::Calls(), ElementsAre(true, false, true));
}

// Renames the outlet in a copy of the interface file, so the box is still in the window but the
// controller has no connection to it. The engine must then be told to remove the devices, as with
// a checked box.
TEST_F(UninstallerWindowTest, AnUnconnectedMidiBoxMeansTheDevicesGo) {
    std::ifstream in(Resource("Uninstaller.ui"));
    std::stringstream text;
    text << in.rdbuf();
    std::string ui = text.str();
    const std::string outlet = "name=\"fRemoveMidiDevices\"";
    // If the outlet's name were no longer in the file, find would return npos and replace would
    // throw std::out_of_range. The test therefore fails instead of passing on an unaltered file.
    ui.replace(ui.find(outlet), outlet.size(), "name=\"removeMidiDevices\"");
    TestSupport::TemporaryHome home;
    const std::string path = (home.tree() / "Unconnected.ui").string();
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before load() reads it.
    std::ofstream(path) << ui;
    load(path);
    fController->checkRestartSheetDidEnd_returnCode_contextInfo(nil, NSAlertDefaultReturn, nullptr);
    EXPECT_THAT(RecordingEngine::Calls(), ElementsAre(true));
}

// Every case gets a failing status. The two refusals put up no sheet at all, the other two show
// the number in the error sheet's title, and all four add their text to the log.
TEST_F(UninstallerWindowTest, RefusalsAreSilentOtherFailuresShowTheErrorSheetAndTheLogIsKept) {
    load();
    struct Case {
        int status;
        const char* title; // of the error sheet, or nullptr for none
    } cases[] = {
        {kHelperToolDeniedErr, nullptr},
        {kHelperToolCanceledErr, nullptr},
        {1, "The Velto Uninstaller could not finish: error 1."},
        {-4960, "The Velto Uninstaller could not finish: error -4960."},
    };
    // Grows with each case: after the third it holds three failure lines, and the view must show
    // all three in order.
    std::string expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string failure =
            "Uninstaller failed with error " + std::to_string(c.status) + "\n";
        RecordingEngine::Answer(c.status, failure);
        fController->checkRestartSheetDidEnd_returnCode_contextInfo(nil, NSAlertDefaultReturn,
                                                                    nullptr);
        // The log view keeps every log of the application's life.
        expectedLog += failure;
        EXPECT_EQ(logText(), expectedLog);
        // A status other than 0 must not bring up the completion sheet, whether or not an error
        // sheet is shown.
        EXPECT_FALSE(completeWindow()->isVisible());
        QWidget* alert = shownAlert();
        if (c.title == nullptr) {
            EXPECT_EQ(alert, nullptr);
            continue;
        }
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alertText(alert, "title"), c.title);
        EXPECT_EQ(alertText(alert, "message"),
                  "Please try again. If it fails again, write down the error number and contact "
                  "Orvane's support.");
        EXPECT_EQ(buttonText(alert, "default"), "OK");
        EXPECT_EQ(buttonText(alert, "alternate"), "(none)");
        // Dismissed here so that the next case starts with no sheet attached.
        ASSERT_TRUE(press("default"));
        EXPECT_EQ(shownAlert(), nullptr);
    }
}

// Follows the sheet from collapsed to expanded and back, checking the button's text, the resize
// indicator, the log view's place and the frame at each stage.
TEST_F(UninstallerWindowTest, TheCompletionSheetStartsCollapsedAndTheToggleMovesOnlyItsBottomEdge) {
    load();
    fController->checkRestartSheetDidEnd_returnCode_contextInfo(nil, NSAlertDefaultReturn, nullptr);
    NSWindow* complete = completeWindow();
    ASSERT_NE(complete, nil);
    EXPECT_TRUE(complete->isVisible());
    EXPECT_EQ(fMain->attachedSheet(), complete);
    EXPECT_EQ(logText(), "root half\nuser half\n");
    // Finds any widget by name, within the completion window or not. The cast on nullptr gives
    // both returns the type QWidget*, without which the lambda's return type could not be deduced.
    auto label = [](const char* name) {
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->objectName() == QLatin1String(name)) {
                return w;
            }
        }
        return static_cast<QWidget*>(nullptr);
    };
    EXPECT_EQ(static_cast<QLabel*>(label("fCompleteTitle"))->text(),
              "The Velto software has been uninstalled.");
    EXPECT_EQ(static_cast<QPushButton*>(label("fCompleteRestartButton"))->text(), "Restart");
    EXPECT_EQ(static_cast<QPushButton*>(label("fCompleteDoneButton"))->text(), "Quit");
    auto* toggle = static_cast<QPushButton*>(label("fCompleteMoreInfoToggleButton"));
    EXPECT_EQ(toggle->text(), "More Information");
    EXPECT_FALSE(complete->showsResizeIndicator());
    QWidget* logView = findLog();
    ASSERT_NE(logView, nullptr);
    // While collapsed, the log view exists and already holds the text but is not part of the
    // sheet's widget tree. Expanding puts it in, as checked below.
    EXPECT_FALSE(complete->widget()->isAncestorOf(logView));

    const NSRect collapsed = complete->frame();
    QTest::mouseClick(toggle, Qt::LeftButton);
    const NSRect expanded = complete->frame();
    EXPECT_EQ(toggle->text(), "Less Information");
    EXPECT_TRUE(complete->showsResizeIndicator());
    EXPECT_TRUE(complete->widget()->isAncestorOf(logView));
    EXPECT_EQ(expanded.size.height - collapsed.size.height, 200);
    // The origin is the lower left corner, so a fixed top means the origin moves down by what the
    // height gains. A frame at y 300 with height 150 would become y 100 with height 350, and the
    // top stays at 450.
    EXPECT_EQ(NSMaxY(expanded), NSMaxY(collapsed));
    EXPECT_EQ(expanded.origin.x, collapsed.origin.x);
    EXPECT_EQ(expanded.size.width, collapsed.size.width);

    QTest::mouseClick(toggle, Qt::LeftButton);
    // The second click must restore the exact frame, so repeated toggling does not make the sheet
    // drift or grow.
    EXPECT_TRUE(NSEqualRects(complete->frame(), collapsed));
    EXPECT_EQ(toggle->text(), "More Information");
    EXPECT_FALSE(complete->showsResizeIndicator());
}

// Title, message and button names are keys into the bundle's texts. A nil default button becomes
// "OK", while nil for the other two leaves those buttons out. The message holds percent signs that
// would come out changed if it were ever used as a format string.
TEST_F(UninstallerWindowTest, AlertsTakeKeysANilDefaultIsOkAndTextsAreNeverFormats) {
    load();
    fController->runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        (NSString*)CFSTR("sharedWarningTitle"), (NSString*)CFSTR("100% %s %n done"), nil, nil, nil,
        nullptr);
    QWidget* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alertText(alert, "title"), kWarningTitle);
    // A text that is not in the table is the key itself, shown as it stands.
    EXPECT_EQ(alertText(alert, "message"), "100% %s %n done");
    EXPECT_EQ(buttonText(alert, "default"), "OK");
    EXPECT_EQ(buttonText(alert, "alternate"), "(none)");
    ASSERT_TRUE(press("default"));

    // The variant without an end action, with all three buttons named. Pressing the third must
    // close the alert without starting the engine.
    fController->runAlertWithTitle_message_defaultButton_alternateButton_otherButton(
        (NSString*)CFSTR("necessaryToRestart"), (NSString*)CFSTR("chanceToSave"),
        (NSString*)CFSTR("restartButton"), (NSString*)CFSTR("cancelButton"),
        (NSString*)CFSTR("quitButton"));
    alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(buttonText(alert, "default"), "Restart");
    EXPECT_EQ(buttonText(alert, "alternate"), "Cancel");
    EXPECT_EQ(buttonText(alert, "other"), "Quit");
    ASSERT_TRUE(press("other"));
    EXPECT_TRUE(RecordingEngine::Calls().empty());
}

class UninstallerRestartTest : public UninstallerWindowTest {
protected:
    void SetUp() override {
        UninstallerWindowTest::SetUp();
        // Skipping in SetUp means the test body does not run; TearDown still does.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        // The socket is created in the temporary home. The daemon writes the address it chose to
        // descriptor 3, and that is the first line read back.
        fBus.emplace(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--nosyslog",
            "--address=unix:dir=" + fHome.tree().string(), "--print-address=3"});
        // Waiting for the address also makes sure the daemon is up before anything tries to
        // connect to it.
        std::optional<std::string> address = fBus->nextLine(10s);
        ASSERT_TRUE(address && !address->empty());
        fAddress = *address;
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", fAddress.c_str(), 1);
        // Comes after the bus address is set, so whatever looks for the system bus from here on
        // finds the private one.
        load();
        fController->checkRestartSheetDidEnd_returnCode_contextInfo(nil, NSAlertDefaultReturn,
                                                                    nullptr);
        ASSERT_TRUE(completeWindow()->isVisible());
    }
    // Without this, later tests in the same process would be sent to a bus that has ended.
    void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    // Declared before the bus process, so the directory with the socket is removed only after that
    // process object is gone.
    TestSupport::TemporaryHome fHome;
    std::optional<TestSupport::PipedProcess> fBus;
    std::string fAddress;
};

TEST_F(UninstallerRestartTest, RestartAsksLogindToReboot) {
    TestSupport::PipedProcess logind({FAKE_LOGIND_PATH, fAddress});
    ASSERT_EQ(logind.nextLine(10s), std::optional<std::string>("ready"));
    fController->restartNow(nil);
    EXPECT_EQ(logind.nextLine(10s),
              std::optional<std::string>("Reboot interactive=1 allow-interactive-authorization=1"));
    EXPECT_FALSE(completeWindow()->isVisible());
    EXPECT_EQ(shownAlert(), nullptr);
}

// The bus runs but has no logind on it, so the request cannot be delivered. The completion sheet
// closes all the same and the error sheet takes its place.
TEST_F(UninstallerRestartTest, ARestartThatCannotBeSentShowsItsError) {
    fController->restartNow(nil);
    EXPECT_FALSE(completeWindow()->isVisible());
    QWidget* alert = shownAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alertText(alert, "title"), "The Velto Uninstaller could not finish: error -609.");
}

// Run by the read-me test below from a copy of this program in a bundle of its own: what
// the main window shows, and where, after start-up.
TEST_F(UninstallerWindowTest, DISABLED_ReadMeProbe) {
    // The DISABLED_ prefix keeps this out of normal runs. It needs VELTO_README_PROBE to name the
    // report file, and writes two lines: the trimmed read-me text and whether the window has left
    // position (0, 0).
    load();
    QWidget* readMe = widget("fReadMe");
    ASSERT_NE(readMe, nullptr);
    std::ofstream(std::getenv("VELTO_README_PROBE"))
        << readMe->property("plainText").toString().trimmed().toStdString() << "\n"
        << (fMain->widget()->pos() == QPoint(0, 0) ? "where the file put it" : "centered") << "\n";
}

TEST(UninstallerReadMeTest, TheRtfdReadMeWinsOverTheRtfAndNeitherIsNoError) {
    namespace fs = std::filesystem;
    // The last field is the complete report expected from the probe. A read-me that is found
    // replaces the text and the window is centered; with neither, both the text and the position
    // from the interface file remain.
    struct Case {
        const char* what;
        bool rtfd;
        bool rtf;
        std::string shown;
    } cases[] = {
        {"rtf only", false, true, "From the RTF file\ncentered\n"},
        {"both", true, true, "From the RTFD folder\ncentered\n"},
        {"neither", false, false, "Uninstaller for the Velto software.\nwhere the file put it\n"},
    };
    // This test has no fixture and so no fPool; the calls to Resource need a pool of their own.
    NSAutoreleasePool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TemporaryHome home;
        // Built around a copy of the running program, which /proc/self/exe names on Linux. Started
        // from there, the child has this bundle as its main bundle and finds only the resources
        // placed in it below.
        TestSupport::TestBundle bundle(home.tree(), "ReadMeProbe", "com.orvane.test.readme",
                                       "/proc/self/exe");
        const fs::path resources = bundle.path() / "Contents/Resources";
        fs::create_directories(resources / "en.lproj");
        fs::copy_file(Resource("Uninstaller.ui"), resources / "Uninstaller.ui");
        fs::copy_file(Resource("en.lproj/Localizable.strings"),
                      resources / "en.lproj/Localizable.strings");
        if (c.rtf) {
            std::ofstream(resources / "readme.rtf") << "{\\rtf1\\ansi From the RTF file\\par}";
        }
        if (c.rtfd) {
            // An RTFD document is a folder whose text lies in TXT.rtf. The words differ from those
            // in the plain RTF file, so the report tells which of the two was read.
            fs::create_directories(resources / "readme.rtfd");
            std::ofstream(resources / "readme.rtfd/TXT.rtf")
                << "{\\rtf1\\ansi From the RTFD folder\\par}";
        }
        const std::string report = (home.tree() / "report").string();
        TestSupport::ChildProcess probe;
        // A separate process is needed because the main bundle belongs to the whole program. The
        // filter picks the probe alone, and the second flag is required for a disabled test to
        // run.
        ASSERT_TRUE(probe.start({bundle.executable().string(),
                                 "--gtest_filter=UninstallerWindowTest.DISABLED_ReadMeProbe",
                                 "--gtest_also_run_disabled_tests"},
                                {{"VELTO_README_PROBE", report},
                                 {"QT_QPA_PLATFORM", "offscreen"},
                                 {"VELTO_SHEET_SLIDE_MS", "0"}}));
        // The report is read only after the child has exited with 0; otherwise the child's own
        // output becomes the failure message.
        ASSERT_TRUE(probe.exitedWith(0, 60s)) << probe.output() << probe.errorOutput();
        std::ifstream in(report);
        std::stringstream shown;
        shown << in.rdbuf();
        EXPECT_EQ(shown.str(), c.shown);
    }
}

} // namespace
