#pragma once

// A small pane for the host's tests: it writes each step of its life, each action and
// each timer run to the file named by VELTO_TEST_PANE_LOG, one line each. Its timer
// (VELTO_TEST_PANE_TIMER seconds, default 0.05) can end the program after a number of runs
// (VELTO_TEST_PANE_QUIT_AFTER, through NSApp terminate:) or close the window
// (VELTO_TEST_PANE_CLOSE_AFTER). With VELTO_TEST_PANE_QUIET=1 the timer does nothing else.

#include <AppKit/AppKit.h>
#include <PreferencePanes/PreferencePanes.h>

#include <cstdio>

class TestPane : public NSPreferencePane {
    OBJC_INTERFACE(TestPane);

public:
    static Retained<TestPane> initWithBundle(NSBundle* bundle);

    void mainViewDidLoad() override;
    void willSelect() override;
    void didSelect() override;
    void willUnselect() override;
    void didUnselect() override;

    void TimerFired();
    void CheckChanged(NSButton* sender);
    void SliderChanged(NSSlider* sender);
    void BitDepthChanged(NSMatrix* sender);

private:
    explicit TestPane(NSBundle* bundle);
    ~TestPane() override;

    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    NSButton* fCheck = nil;
    NSSlider* fSlider = nil;
    NSMatrix* fMatrix = nil;
    NSTextField* fStatus = nil;
    NSScrollView* fAbout = nil;
    NSTimer* fTimer = nil;
    int fTimerRuns = 0;
    int fQuitAfter = 0;
    int fCloseAfter = 0;
    bool fQuiet = false;
    bool fProductCodeLinked = false;
    std::FILE* fLog = nullptr;
};

// Created by name only when a test's Info.plist asks for it: not a pane.
class NotAPane : public NSObject {
    OBJC_INTERFACE(NotAPane);

public:
    static Retained<NotAPane> init();
};

// A pane whose creation fails.
class RefusingPane : public NSPreferencePane {
    OBJC_INTERFACE(RefusingPane);

public:
    static Retained<RefusingPane> initWithBundle(NSBundle* bundle);
};
