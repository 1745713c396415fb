/*
 * Runs Qt's event loop on behalf of the single application object and passes sheet calls on to
 * SheetSession. stop and terminate both make the loop exit, but terminate also sets a flag that
 * outlasts it.
 */
#include "AppKit/NSApplication.h"

#include "AppKit/Internal/MainLoop.h"
#include "AppKit/Internal/SheetSession.h"
#include "AppKit/NSWindow.h"

#include <QApplication>

NSApplication* NSApp = nullptr;

namespace {

bool gTerminateRequested = false;

} // namespace

NSApplication::NSApplication() = default;

NSApplication::~NSApplication() = default;

NSApplication* NSApplication::sharedApplication() {
    if (NSApp == nullptr) {
        // The loop's set-up comes before the object is made, and happens here for callers that
        // have not done it themselves.
        Platform::AppKit::MainLoop::install();
        // Lives as long as the program, as on the platform.
        NSApp = new NSApplication();
    }
    return NSApp;
}

void NSApplication::run() {
    // A terminate sent before the loop starts, say from awakeFromNib, would otherwise be lost,
    // because exit does nothing without a running loop. The flag is never cleared, so later runs
    // return at once too.
    if (gTerminateRequested) {
        return;
    }
    fRunning = true;
    QApplication::exec();
    fRunning = false;
}

void NSApplication::stop(id) {
    QCoreApplication::exit(0);
}

void NSApplication::terminate(id) {
    gTerminateRequested = true;
    QCoreApplication::exit(0);
}

BOOL NSApplication::isRunning() const {
    return fRunning;
}

void NSApplication::beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
    NSWindow* sheet, NSWindow* docWindow, id modalDelegate, SEL didEndSelector, void* contextInfo) {
    Platform::AppKit::SheetSession::begin(sheet, docWindow, modalDelegate, didEndSelector,
                                          contextInfo);
}

void NSApplication::endSheet(NSWindow* sheet) {
    endSheet_returnCode(sheet, NSRunStoppedResponse);
}

void NSApplication::endSheet_returnCode(NSWindow* sheet, NSInteger returnCode) {
    Platform::AppKit::SheetSession::end(sheet, returnCode);
}

OBJC_IMPLEMENTATION(NSApplication, NSResponder) {
    method("terminate:", &NSApplication::terminate);
    method("stop:", &NSApplication::stop);
}
