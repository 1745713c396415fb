// Windows, views and sheets: frames in the platform's coordinates, the animated frame
// change, a view taken out of its window and put back, alert sheets and custom sheets
// with their handlers in order.

#include "AppKitTestSupport.h"

#include "AppKit/Internal/ViewBinding.h"

#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <cstdlib>

#include <gmock/gmock.h>

using testing::ElementsAre;

namespace {

bool SameFrame(NSRect a, NSRect b) {
    return NSEqualRects(a, b);
}

class WindowsTest : public testing::Test {
protected:
    void SetUp() override {
        AppKitTest::StartApplication();
        fRecorder = Recorder::init();
        fFile = AppKitTest::LoadFixture("Completion.ui", fRecorder.get());
        ASSERT_TRUE(fFile);
        fMain = fFile->firstWindow();
        fMain->makeKeyAndOrderFront(nil);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(fMain->widget()));
    }

    // The alert sheet on screen, if any.
    static QWidget* ShownAlert() {
        // A sheet is drawn inside its window: not a top-level widget.
        for (QWidget* w : QApplication::allWidgets()) {
            if (w->objectName() == QLatin1String("NSAlertSheet") && w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }
    static void Press(QWidget* alert, const char* button) {
        auto* b = alert->findChild<QPushButton*>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    Retained<Recorder> fRecorder;
    std::unique_ptr<Platform::AppKit::InterfaceFile> fFile;
    NSWindow* fMain = nil;
};

TEST_F(WindowsTest, AnimatedFrameChangeEndsAtTheFrameAsked) {
    NSRect frame = fMain->frame();
    NSRect grown =
        NSMakeRect(frame.origin.x, frame.origin.y - 120, frame.size.width, frame.size.height + 120);
    fMain->setFrame_display_animate(grown, YES, YES);
    EXPECT_TRUE(SameFrame(fMain->frame(), grown));
    fMain->setFrame_display_animate(frame, YES, NO);
    EXPECT_TRUE(SameFrame(fMain->frame(), frame));
}

TEST_F(WindowsTest, CenterAndResizeIndicator) {
    fMain->center();
    fMain->setShowsResizeIndicator(NO);
    EXPECT_FALSE(fMain->showsResizeIndicator());
    fMain->setShowsResizeIndicator(YES);
    EXPECT_TRUE(fMain->showsResizeIndicator());
}

// The completion window's log toggle: out of the window and back, the scroll view keeps
// its frame, and the window's top edge stays.
TEST_F(WindowsTest, AViewTakenOutAndPutBackKeepsItsFrame) {
    NSWindow* complete = fRecorder->fCompleteWindow;
    ASSERT_NE(complete, nil);
    ASSERT_NE(fRecorder->fCompleteUninstallLog, nil);
    complete->makeKeyAndOrderFront(nil);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(complete->widget()));
    NSScrollView* scroll = fRecorder->fCompleteUninstallLog->enclosingScrollView();
    ASSERT_NE(scroll, nil);
    scroll->retain();
    NSRect before = scroll->frame();
    NSRect window = complete->frame();
    CGFloat h = before.size.height;

    scroll->removeFromSuperview();
    EXPECT_EQ(scroll->superview(), nil);
    EXPECT_EQ(scroll->window(), nil);
    complete->setFrame_display_animate(
        NSMakeRect(window.origin.x, window.origin.y + h, window.size.width, window.size.height - h),
        YES, YES);
    EXPECT_EQ(NSMaxY(complete->frame()), NSMaxY(window));
    EXPECT_TRUE(SameFrame(scroll->frame(), before));

    complete->setFrame_display_animate(window, YES, YES);
    complete->contentView()->addSubview(scroll);
    QApplication::processEvents();
    EXPECT_EQ(scroll->window(), complete);
    EXPECT_TRUE(SameFrame(scroll->frame(), before));
    scroll->release();
    // The text view still works after the round trip.
    fRecorder->fCompleteUninstallLog->insertText((NSString*)CFSTR("log"));
    EXPECT_TRUE(CFEqual((CFStringRef)fRecorder->fCompleteUninstallLog->string(), CFSTR("log")));
}

TEST_F(WindowsTest, AlertSheetHandlersRunInOrderWithEachReturnCode) {
    struct Case {
        const char* button;
        const char* didEnd;
        const char* didDismiss;
    } cases[] = {
        {"default", "didEnd 1 shown context", "didDismiss 1 gone context"},
        {"alternate", "didEnd 0 shown context", "didDismiss 0 gone context"},
        {"other", "didEnd -1 shown context", "didDismiss -1 gone context"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        fRecorder->events.clear();
        NSBeginAlertSheet((NSString*)CFSTR("Title"), (NSString*)CFSTR("Proceed"),
                          (NSString*)CFSTR("Cancel"), (NSString*)CFSTR("Other"), fMain,
                          fRecorder.get(), SELECTOR(SheetDidEnd:returnCode:contextInfo:),
                          SELECTOR(SheetDidDismiss:returnCode:contextInfo:), fRecorder.get(),
                          (NSString*)CFSTR("Error %d"), 5363);
        // It returns at once; the sheet runs on the main loop.
        EXPECT_TRUE(fRecorder->events.empty());
        QWidget* alert = ShownAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(fMain->attachedSheet(), Platform::AppKit::ViewBinding::windowFor(alert));
        Press(alert, c.button);
        EXPECT_THAT(fRecorder->events, ElementsAre(c.didEnd, c.didDismiss));
        EXPECT_EQ(fMain->attachedSheet(), nil);
        QApplication::processEvents();
    }
}

TEST_F(WindowsTest, ASheetBegunFromADidDismissHandlerShows) {
    fRecorder->onDismiss = [this]() {
        NSBeginAlertSheet((NSString*)CFSTR("Second"), nil, nil, nil, fMain, fRecorder.get(),
                          nullptr, SELECTOR(SheetDidDismiss:returnCode:contextInfo:), nullptr, nil);
    };
    NSBeginAlertSheet((NSString*)CFSTR("First"), nil, nil, nil, fMain, fRecorder.get(), nullptr,
                      SELECTOR(SheetDidDismiss:returnCode:contextInfo:), nullptr, nil);
    Press(ShownAlert(), "default");
    QWidget* second = ShownAlert();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QLatin1String("Second"));
    // A nil default button is titled OK; there is no other button.
    EXPECT_EQ(second->findChild<QPushButton*>(QLatin1String("default"))->text(), "OK");
    EXPECT_EQ(second->findChild<QPushButton*>(QLatin1String("alternate")), nullptr);
    Press(second, "default");
    EXPECT_THAT(fRecorder->events, ElementsAre("didDismiss 1 gone", "didDismiss 1 gone"));
    EXPECT_EQ(ShownAlert(), nullptr);
}

TEST_F(WindowsTest, ASheetIsDrawnInItsWindowAndTakesTheKeyboard) {
    fMain->widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fMain->widget()));
    NSWindow* sheet = fRecorder->fCompleteWindow;
    // Taller than its window, which grows to hold it.
    const NSRect before = fMain->frame();
    sheet->setFrame_display(NSMakeRect(0, 0, 300, before.size.height + 100), NO);
    NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
        sheet, fMain, fRecorder.get(), SELECTOR(SheetDidEnd:returnCode:contextInfo:), nullptr);
    EXPECT_EQ(sheet->widget()->window(), fMain->widget());
    const NSRect window = fMain->frame();
    const NSRect frame = sheet->frame();
    EXPECT_GT(window.size.height, frame.size.height);
    // At the top of the content (below the panel's border), in the middle across.
    EXPECT_NEAR(NSMaxY(frame), NSMaxY(window), 1.0);
    EXPECT_NEAR(frame.origin.x + frame.size.width / 2, window.origin.x + window.size.width / 2,
                1.0);

    auto* byDefault = sheet->widget()->findChild<QPushButton*>(QStringLiteral("sheetDefault"));
    auto* toggle = sheet->widget()->findChild<QPushButton*>(QStringLiteral("fToggle"));
    ASSERT_NE(byDefault, nullptr);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), byDefault);
    // Return presses the default button, wherever the focus is in the sheet; Escape the
    // cancel button.
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Return);
    QTest::keyClick(toggle, Qt::Key_Escape);
    EXPECT_THAT(fRecorder->events, ElementsAre("button 1", "button"));
    sheet->orderOut(nil);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->widget()->window(), sheet->widget());
}

TEST_F(WindowsTest, ACustomSheetEndsThroughItsDidEndHandler) {
    NSWindow* sheet = fRecorder->fCompleteWindow;
    NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
        sheet, fMain, fRecorder.get(), SELECTOR(SheetDidEnd:returnCode:contextInfo:), nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->isSheet());
    EXPECT_EQ(fMain->attachedSheet(), sheet);
    NSApp->endSheet(sheet);
    // The sheet stays until its handler orders it out.
    EXPECT_THAT(fRecorder->events, ElementsAre("didEnd -1000 shown"));
    EXPECT_TRUE(sheet->isVisible());
    sheet->orderOut(nil);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(fMain->attachedSheet(), nil);
}

// A sheet whose window is deleted while shown (its owner going, say) has ended: its
// window takes clicks again, and no handler hears of an end that already happened.
TEST_F(WindowsTest, ASheetDeletedWhileShownGivesItsWindowBack) {
    auto* button = new QPushButton(QStringLiteral("Press"), fMain->widget());
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks]() { ++clicks; });
    NSWindow* sheet = fRecorder->fCompleteWindow;
    sheet->retain();
    NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
        sheet, fMain, fRecorder.get(), SELECTOR(SheetDidEnd:returnCode:contextInfo:), nullptr);
    ASSERT_FALSE(button->isEnabled());

    delete sheet->widget();
    EXPECT_EQ(fMain->attachedSheet(), nil);
    EXPECT_FALSE(sheet->isSheet());
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1) << "the window takes clicks again";
    NSApp->endSheet(sheet);
    EXPECT_TRUE(fRecorder->events.empty()) << "the session ended with the sheet";
    sheet->release();

    // The window shows the next sheet as ever.
    NSBeginAlertSheet((NSString*)CFSTR("Next"), nil, nil, nil, fMain, fRecorder.get(), nullptr,
                      SELECTOR(SheetDidDismiss:returnCode:contextInfo:), nullptr, nil);
    QWidget* next = ShownAlert();
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(button->isEnabled());
    Press(next, "default");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_THAT(fRecorder->events, ElementsAre("didDismiss 1 gone"));
}

// A document window deleted while it shows a sheet takes the sheet with it: the sheet's
// session ends there too, and nothing points at the window that went.
TEST_F(WindowsTest, AWindowDeletedWhileShowingASheetEndsTheSheet) {
    NSWindow* sheet = fRecorder->fCompleteWindow;
    sheet->retain();
    NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
        sheet, fMain, fRecorder.get(), SELECTOR(SheetDidEnd:returnCode:contextInfo:), nullptr);
    ASSERT_TRUE(sheet->isSheet());
    delete fMain->widget();
    fMain = nil;
    EXPECT_FALSE(sheet->isSheet());
    EXPECT_EQ(sheet->widget(), nullptr) << "the sheet was inside the window";
    NSApp->endSheet(sheet);
    EXPECT_TRUE(fRecorder->events.empty());
    sheet->orderOut(nil);
    sheet->release();
}

// The slide is a setting of its own, offscreen as anywhere: the panel comes down from
// above the content and takes the sheet's title once in place.
TEST_F(WindowsTest, ASheetSlidesInForTheTimeSet) {
    const char* set = std::getenv("VELTO_SHEET_SLIDE_MS");
    const std::string before = set != nullptr ? set : "0";
    ::setenv("VELTO_SHEET_SLIDE_MS", "60", 1);
    NSWindow* sheet = fRecorder->fCompleteWindow;
    sheet->setTitle((NSString*)CFSTR("Completion"));
    NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
        sheet, fMain, fRecorder.get(), SELECTOR(SheetDidEnd:returnCode:contextInfo:), nullptr);
    ::setenv("VELTO_SHEET_SLIDE_MS", before.c_str(), 1);
    QWidget* panel = sheet->widget()->parentWidget();
    ASSERT_NE(panel, nullptr);
    EXPECT_LT(panel->y(), 0) << "above the content as the slide begins";
    ASSERT_NE(panel->windowHandle(), nullptr);
    EXPECT_TRUE(panel->windowHandle()->title().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([panel]() { return panel->y() == 0; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor(
        [panel]() { return panel->windowHandle()->title() == QLatin1String("Completion"); }, 5000));
    sheet->orderOut(nil);
}

} // namespace
