/*
 * A preference pane that reports its own life, one line per event, to the file named by
 * VELTO_TEST_PANE_LOG, so that another process can follow it. The constructor reads the settings
 * from the environment, mainViewDidLoad starts a repeating timer, and TimerFired can end the run
 * through the application or the window. The control actions log the values they receive. Two more
 * classes give a host something to refuse: one is no pane, the other returns nil from its
 * initializer. The registrations tie selector and outlet names to the C++ members.
 */
#include "TestPane.h"

#include <Foundation/NSBundle.h>
#include <Foundation/NSString.h>

#include <CoreFoundation/CoreFoundation.h>

#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <cstdarg>
#include <cstdlib>

namespace {

int IntFromEnvironment(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    // An unset variable gives the fallback, but one set to text that is not a number gives 0, as
    // atoi does.
    return value != nullptr ? std::atoi(value) : otherwise;
}

} // namespace

Retained<TestPane> TestPane::initWithBundle(NSBundle* bundle) {
    auto pane = Retained<TestPane>::adopt(new TestPane(bundle));
    if (pane->bundle() == nil) {
        return nil;
    }
    return pane;
}

TestPane::TestPane(NSBundle* bundle) : NSPreferencePane(bundle) {
    if (const char* path = std::getenv("VELTO_TEST_PANE_LOG")) {
        // Append mode keeps what the file already holds. If it cannot be opened, fLog stays null
        // and log does nothing.
        fLog = std::fopen(path, "a");
    }
    fQuitAfter = IntFromEnvironment("VELTO_TEST_PANE_QUIT_AFTER", 0);
    fCloseAfter = IntFromEnvironment("VELTO_TEST_PANE_CLOSE_AFTER", 0);
    fQuiet = IntFromEnvironment("VELTO_TEST_PANE_QUIET", 0) != 0;
    // The bundle was made by the host's Core Foundation; the pane's calls must see the
    // same runtime.
    CFStringRef identifier = CFBundleGetIdentifier(bundle->CFBundle());
    // The null test comes before CFGetTypeID(identifier), which must not be given a null
    // reference.
    bool sameRuntime = CFGetTypeID(bundle->CFBundle()) == CFBundleGetTypeID() &&
                       identifier != nullptr && CFGetTypeID(identifier) == CFStringGetTypeID();
    log("init %s %s", sameRuntime ? "same-runtime" : "other-runtime",
        identifier != nullptr ? ((NSString*)identifier)->UTF8String() : "(none)");
    // Product code linked into the pane, calling the host's platform layers.
    fProductCodeLinked = !OrvaneUsbVeltoUserClient::initWithPreferences(nullptr);
}

TestPane::~TestPane() {
    // A repeating timer runs until it is invalidated, so it is stopped before its target is gone.
    if (fTimer != nil) {
        fTimer->invalidate();
        fTimer = nil;
    }
    // Must come before the file is closed, and is the last line a pane writes.
    log("dealloc");
    if (fLog != nullptr) {
        std::fclose(fLog);
    }
}

void TestPane::log(const char* format, ...) {
    if (fLog == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(fLog, format, arguments);
    va_end(arguments);
    std::fputc('\n', fLog);
    // Without the flush a line could sit in the buffer while another process waits for it.
    std::fflush(fLog);
}

void TestPane::mainViewDidLoad() {
    // Prints one digit for each outlet, 1 if the interface file connected it. The product digit is
    // 1 when initWithPreferences gave nothing for a null argument.
    log("mainViewDidLoad outlets %d%d%d%d%d product %d", fCheck != nil, fSlider != nil,
        fMatrix != nil, fStatus != nil, fAbout != nil, fProductCodeLinked);
    const char* interval = std::getenv("VELTO_TEST_PANE_TIMER");
    // At the default of 0.05 seconds, three runs take about 0.15 seconds.
    fTimer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        interval != nullptr ? std::atof(interval) : 0.05, this, SELECTOR(TimerFired), nil, YES);
}

void TestPane::willSelect() {
    NSString* about =
        bundle()->pathForResource_ofType((NSString*)CFSTR("about"), (NSString*)CFSTR("html"));
    // The path is tested first, so the text view is touched only when the bundle has the file.
    BOOL read =
        about != nil && static_cast<NSTextView*>(fAbout->documentView())->readRTFDFromFile(about);
    log("willSelect about %s", read ? "read" : "missing");
}

void TestPane::didSelect() {
    NSRect frame = mainView()->window()->frame();
    log("didSelect window %.0fx%.0f", frame.size.width, frame.size.height);
}

void TestPane::willUnselect() {
    log("willUnselect");
}

void TestPane::didUnselect() {
    log("didUnselect");
}

void TestPane::TimerFired() {
    ++fTimerRuns;
    // A quiet pane only counts; returning here also skips the quit and close settings below.
    if (fQuiet) {
        return;
    }
    // Only the first three runs are logged, so a long run does not fill the log.
    if (fTimerRuns <= 3) {
        log("timer %d", fTimerRuns);
    }
    fStatus->setStringValue((NSString*)CFSTR("Timer ran"));
    // The count is raised before this test, so the default of 0 does not match and leaves the
    // setting off.
    if (fTimerRuns == fQuitAfter) {
        log("terminate");
        NSApp->terminate(nil);
    }
    if (fTimerRuns == fCloseAfter) {
        log("close");
        mainView()->window()->performClose(nil);
    }
}

void TestPane::CheckChanged(NSButton* sender) {
    log("check %ld", static_cast<long>(sender->state()));
}

void TestPane::SliderChanged(NSSlider* sender) {
    log("slider %g tag %ld", static_cast<double>(sender->floatValue()),
        static_cast<long>(sender->tag()));
}

void TestPane::BitDepthChanged(NSMatrix* sender) {
    log("matrix %ld", static_cast<long>(sender->selectedTag()));
}

OBJC_IMPLEMENTATION(TestPane, NSPreferencePane) {
    // This name must match the selector given to the timer. The names below that end in a colon
    // take the sending control as their argument.
    method("TimerFired", &TestPane::TimerFired);
    method("CheckChanged:", &TestPane::CheckChanged);
    method("SliderChanged:", &TestPane::SliderChanged);
    method("BitDepthChanged:", &TestPane::BitDepthChanged);
    outlet("fCheck", &TestPane::fCheck);
    outlet("fSlider", &TestPane::fSlider);
    outlet("fMatrix", &TestPane::fMatrix);
    outlet("fStatus", &TestPane::fStatus);
    outlet("fAbout", &TestPane::fAbout);
}

Retained<NotAPane> NotAPane::init() {
    return Retained<NotAPane>::adopt(new NotAPane());
}

// Registered under NSObject, so a lookup by name finds the class, but it does not descend from
// NSPreferencePane.
OBJC_IMPLEMENTATION(NotAPane, NSObject) {}

// Descends from the pane class but gives nil, so only a check of the initializer's result can
// catch it.
Retained<RefusingPane> RefusingPane::initWithBundle(NSBundle*) {
    return nil;
}

OBJC_IMPLEMENTATION(RefusingPane, NSPreferencePane) {}
