#pragma once

// The application: its one instance NSApp, its main loop, sheets on windows and its end.
//
// The main loop is the interface's event loop; it also drives the main thread's
// CFRunLoop (timers, descriptor sources such as the I/O Kit's notifications), so that
// window events, timers and notifications all run on the main thread, one at a time.
// Every callout from the loop into the program (an action, a timer, a sheet's handler,
// a run-loop source) runs in an autorelease pool of its own that is drained when it
// returns.

#include "AppKit/NSResponder.h"

class NSWindow;

class NSApplication : public NSResponder {
public:
    // Made on first use, together with the interface below (argc and argv are the
    // program's, for NSApplicationMain; empty otherwise).
    static NSApplication* sharedApplication();

    // Runs the main loop until terminate: or stop:.
    void run();
    // Makes run return after the current event.
    void stop(id sender);
    // Ends the main loop so that the program can end in order; NSApplicationMain then
    // exits with status 0.
    void terminate(id sender);
    BOOL isRunning() const;

    // Shows sheet as a window-modal sheet on docWindow and returns at once. endSheet:
    // sends didEndSelector (sheet, return code, contextInfo) to modalDelegate; the
    // handler orders the sheet out.
    void beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(NSWindow* sheet,
                                                                            NSWindow* docWindow,
                                                                            id modalDelegate,
                                                                            SEL didEndSelector,
                                                                            void* contextInfo);
    void endSheet(NSWindow* sheet);
    void endSheet_returnCode(NSWindow* sheet, NSInteger returnCode);

private:
    NSApplication();
    ~NSApplication() override;
    OBJC_INTERFACE(NSApplication);

    bool fRunning = false;
};

// The application, once sharedApplication has made it.
extern NSApplication* NSApp;

// The return code endSheet: gives.
enum : NSInteger {
    NSRunStoppedResponse = -1000,
    NSRunAbortedResponse = -1001,
    NSRunContinuesResponse = -1002,
};

// Makes the application, loads the main interface file that the main bundle's
// Info.plist names under NSMainNibFile (Resources/<name>.ui) with NSApp as its owner,
// creates the objects the file names, connects outlets and actions, sends awakeFromNib
// to each object that answers it, shows the file's first window and runs the main loop.
// Returns 0 after terminate:; a missing or unreadable interface file gives a message on
// standard error and 1.
int NSApplicationMain(int argc, const char* argv[]);
// The same, for main's own argv.
inline int NSApplicationMain(int argc, char* argv[]) {
    return NSApplicationMain(argc, const_cast<const char**>(argv));
}
