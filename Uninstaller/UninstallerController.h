#pragma once

// The uninstaller's window flow: the main window with the read-me, the confirmation and
// warning sheets, the uninstall itself (the engine, which blocks this thread until it is
// over), the completion sheet with the log, the error sheet, and the restart or quit that
// ends a successful run. Created by the application's interface file together with its
// windows; every fixed text the user reads comes from the bundle's strings table by key.

#include <AppKit/AppKit.h>

class UninstallerController : public NSObject {
    OBJC_INTERFACE(UninstallerController);

public:
    static Retained<UninstallerController> init();

    void awakeFromNib();

    // Actions; the sender is not used.
    void uninstall(id sender);
    void uninstallWithWarning(id sender);
    void restartNow(id sender);
    void quitNow(id sender);
    void toggleCompleteMoreInfo(id sender);

    // Fills in and shows the completion sheet.
    void restart();
    // Shows the error sheet, titled with the code.
    void reportError(long error);

    // Sheet handlers.
    void checkRestartSheetDidEnd_returnCode_contextInfo(NSWindow* sheet, int returnCode,
                                                        void* contextInfo);
    void doWarningAfterRestartSheet_returnCode_contextInfo(NSWindow* sheet, int returnCode,
                                                           void* contextInfo);
    void restartNowSheetDidEnd_returnCode_contextInfo(NSWindow* sheet, int returnCode,
                                                      void* contextInfo);
    void emptySheetDidEnd_returnCode_contextInfo(NSWindow* sheet, int returnCode,
                                                 void* contextInfo);

    // Alerts by localization keys, as sheets on the read-me's window with this object as
    // the delegate; the handler runs once the sheet has left the screen.
    void runAlertWithTitle_message(NSString* title, NSString* message);
    void runAlertWithTitle_message_defaultButton(NSString* title, NSString* message,
                                                 NSString* defaultButton);
    void runAlertWithTitle_message_defaultButton_alternateButton(NSString* title, NSString* message,
                                                                 NSString* defaultButton,
                                                                 NSString* alternateButton);
    void runAlertWithTitle_message_defaultButton_alternateButton_otherButton(
        NSString* title, NSString* message, NSString* defaultButton, NSString* alternateButton,
        NSString* otherButton);
    void runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        NSString* title, NSString* message, NSString* defaultButton, NSString* alternateButton,
        NSString* otherButton, SEL endAction);

private:
    UninstallerController() = default;

    NSWindow* readMeWindow() const;
    NSScrollView* completeLogScrollView() const;
    void showUninstallUnderWay(bool underWay);

    // Outlets, connected by the interface file (not retained).
    NSTextView* fReadMe = nil;
    NSWindow* fCompleteWindow = nil;
    NSTextField* fCompleteTitle = nil;
    NSTextField* fCompleteMessage = nil;
    NSTextView* fCompleteUninstallLog = nil;
    NSButton* fCompleteRestartButton = nil;
    NSButton* fCompleteDoneButton = nil;
    NSButton* fCompleteMoreInfoToggleButton = nil;
    NSButton* fRemoveMidiDevices = nil; // may be left unconnected
    BOOL fCompleteMoreInfoVisible = NO;
    // The main window's buttons, and the line that stands in their place while the
    // uninstall holds the main thread.
    NSView* fUninstallButtons = nil;
    NSTextField* fUninstallUnderWay = nil;

    // The log's scroll view, kept while the toggle has it out of its window.
    Retained<NSScrollView> fCompleteLogScrollView;
};
