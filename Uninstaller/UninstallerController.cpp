/*
 * Leads the user from confirmation sheets through the uninstall to a completion sheet that offers
 * to restart or quit. Control passes from sheet to sheet by end-action selectors: uninstall()
 * leads to checkRestartSheetDidEnd directly, uninstallWithWarning() by way of a second warning,
 * and only that handler runs the engine. Success opens the completion window through restart(); a
 * failure goes to reportError() unless the password dialog was refused or cancelled.
 * awakeFromNib() has to come first, because it keeps the reference to the log's scroll view that
 * toggleCompleteMoreInfo() detaches and puts back.
 */
#include "Uninstaller/UninstallerController.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/UninstallerEngine.h"
#include "Uninstaller/NSBundle+OrvaneUninstaller.h"

#include <Carbon/AppleEvents.h>
#include <Carbon/Processes.h>

#include <string>

namespace {

// Relies on toll-free bridging: the cast makes no new object and changes no ownership.
NSString* Key(CFStringRef key) {
    return (NSString*)key;
}

// The text for a key of the main bundle's strings table, looked up each time it is used.
NSString* Text(NSString* key) {
    // nil passes through, so a button that was not asked for stays absent from an alert.
    return key != nil ? localizedStringForKey(NSBundle::mainBundle(), key) : nil;
}

// The error sheet's title is a format from the strings table; a translation whose
// conversions do not take exactly one long integer must not reach the formatter.
bool TakesOneLong(NSString* format) {
    // "Error %ld" and "100%% (%ld)" pass with one conversion each. "Error" fails with none, "%ld
    // of %ld" with two, and "%@ %ld" at the '@'.
    const std::string text = format->UTF8String();
    int conversions = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            continue;
        }
        ++at;
        if (at < text.size() && text[at] == '%') {
            continue;
        }
        // Skips flags and a plain width, so "%-5ld" passes. '*', '.' and '$' are not skipped and
        // make the format fail below; a '*' would take an argument of its own.
        while (at < text.size() &&
               std::string("-+ #0123456789").find(text[at]) != std::string::npos) {
            ++at;
        }
        // Requires 'l' and one conversion letter right after it. "%d" fails because it takes an
        // int, "%lld" because of its second 'l', and a '%' at the end of the text because nothing
        // follows it.
        if (at + 1 >= text.size() || text[at] != 'l' ||
            std::string("dixX").find(text[at + 1]) == std::string::npos) {
            return false;
        }
        // Moves onto the conversion letter; the loop's own increment then steps past it.
        ++at;
        ++conversions;
    }
    return conversions == 1;
}

// The restart event to the system process; the first failure of the sequence, disposals
// included.
OSErr SendRestartEvent() {
    const ProcessSerialNumber system{0, kSystemProcess};
    // Both descriptors start with a null handle, which is how the disposals below tell what was
    // really created.
    AEAddressDesc target{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr};
    OSErr err = AECreateDesc(typeProcessSerialNumber, &system, sizeof(system), &target);
    if (err == noErr) {
        err = AECreateAppleEvent(kCoreEventClass, kAERestart, &target, kAutoGenerateReturnID,
                                 kAnyTransactionID, &event);
    }
    if (err == noErr) {
        // With kAENoReply no answer is awaited, so noErr means that the event was sent, not that
        // the restart will go through.
        err = AESend(&event, nullptr, kAENoReply | kAEAlwaysInteract, kAENormalPriority,
                     kAEDefaultTimeout, nullptr, nullptr);
    }
    // Decided by the handle and not by err, so a descriptor made before a later step failed is
    // released too. A disposal error is kept only when no earlier step failed.
    if (target.dataHandle != nullptr) {
        OSErr disposed = AEDisposeDesc(&target);
        err = err != noErr ? err : disposed;
    }
    if (event.dataHandle != nullptr) {
        OSErr disposed = AEDisposeDesc(&event);
        err = err != noErr ? err : disposed;
    }
    return err;
}

} // namespace

// These strings are the names that the interface file and the SELECTOR() uses below rely on, so a
// method or outlet renamed here must be renamed there as well.
OBJC_IMPLEMENTATION(UninstallerController, NSObject) {
    method("awakeFromNib", &UninstallerController::awakeFromNib);
    method("uninstall:", &UninstallerController::uninstall);
    method("uninstallWithWarning:", &UninstallerController::uninstallWithWarning);
    method("restartNow:", &UninstallerController::restartNow);
    method("quitNow:", &UninstallerController::quitNow);
    method("toggleCompleteMoreInfo:", &UninstallerController::toggleCompleteMoreInfo);
    method("restart", &UninstallerController::restart);
    method("checkRestartSheetDidEnd:returnCode:contextInfo:",
           &UninstallerController::checkRestartSheetDidEnd_returnCode_contextInfo);
    method("doWarningAfterRestartSheet:returnCode:contextInfo:",
           &UninstallerController::doWarningAfterRestartSheet_returnCode_contextInfo);
    method("restartNowSheetDidEnd:returnCode:contextInfo:",
           &UninstallerController::restartNowSheetDidEnd_returnCode_contextInfo);
    method("emptySheetDidEnd:returnCode:contextInfo:",
           &UninstallerController::emptySheetDidEnd_returnCode_contextInfo);
    outlet("fReadMe", &UninstallerController::fReadMe);
    outlet("fCompleteWindow", &UninstallerController::fCompleteWindow);
    outlet("fCompleteTitle", &UninstallerController::fCompleteTitle);
    outlet("fCompleteMessage", &UninstallerController::fCompleteMessage);
    outlet("fCompleteUninstallLog", &UninstallerController::fCompleteUninstallLog);
    outlet("fCompleteRestartButton", &UninstallerController::fCompleteRestartButton);
    outlet("fCompleteDoneButton", &UninstallerController::fCompleteDoneButton);
    outlet("fCompleteMoreInfoToggleButton", &UninstallerController::fCompleteMoreInfoToggleButton);
    outlet("fRemoveMidiDevices", &UninstallerController::fRemoveMidiDevices);
    outlet("fUninstallButtons", &UninstallerController::fUninstallButtons);
    outlet("fUninstallUnderWay", &UninstallerController::fUninstallUnderWay);
}

Retained<UninstallerController> UninstallerController::init() {
    return Retained<UninstallerController>::adopt(new UninstallerController());
}

// The main window has no outlet of its own and is reached through the read-me view; the result is
// nil when that view is not connected.
NSWindow* UninstallerController::readMeWindow() const {
    return fReadMe != nil ? fReadMe->window() : nil;
}

// Null until awakeFromNib() has run, and afterwards too if the log view is not connected. It stays
// valid while the scroll view is out of the window.
NSScrollView* UninstallerController::completeLogScrollView() const {
    return fCompleteLogScrollView.get();
}

void UninstallerController::awakeFromNib() {
    NSBundle* bundle = NSBundle::mainBundle();
    // The .rtfd read-me is preferred and the .rtf one is the fallback; readRTFDFromFile() accepts
    // both formats.
    NSString* readMe = bundle->pathForResource_ofType(Key(CFSTR("readme")), Key(CFSTR("rtfd")));
    if (readMe == nil) {
        readMe = bundle->pathForResource_ofType(Key(CFSTR("readme")), Key(CFSTR("rtf")));
    }
    // Without a read-me the window keeps what the interface file put there, where it put it.
    if (readMe != nil && fReadMe != nil) {
        fReadMe->readRTFDFromFile(readMe);
        readMeWindow()->center();
    }
    // The toggle takes the scroll view out of its window; this reference keeps it alive.
    if (fCompleteUninstallLog != nil) {
        fCompleteLogScrollView =
            Retained<NSScrollView>::retain(fCompleteUninstallLog->enclosingScrollView());
    }
    // The completion window starts out collapsed.
    fCompleteMoreInfoVisible = YES;
    toggleCompleteMoreInfo(nil);
}

// Only opens the sheet and returns. The work starts in the end action, once the user has answered.
// The arguments are keys of the strings table, not texts.
void UninstallerController::uninstall(id) {
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        Key(CFSTR("necessaryToRestart")), Key(CFSTR("chanceToSave")), Key(CFSTR("proceedButton")),
        Key(CFSTR("cancelButton")), nil, SELECTOR(checkRestartSheetDidEnd:returnCode:contextInfo:));
}

// Opens the same first sheet as uninstall(), but its end action asks a second question before
// anything is removed.
void UninstallerController::uninstallWithWarning(id) {
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        Key(CFSTR("necessaryToRestart")), Key(CFSTR("chanceToSave")), Key(CFSTR("proceedButton")),
        Key(CFSTR("cancelButton")), nil,
        SELECTOR(doWarningAfterRestartSheet:returnCode:contextInfo:));
}

void UninstallerController::doWarningAfterRestartSheet_returnCode_contextInfo(NSWindow*,
                                                                              int returnCode,
                                                                              void*) {
    if (returnCode != NSAlertDefaultReturn) {
        return;
    }
    // Ends in the same handler as the direct path, so on this path the engine runs only after both
    // sheets were accepted.
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        Key(CFSTR("sharedWarningTitle")), Key(CFSTR("sharedWarningMessage")),
        Key(CFSTR("proceedButton")), Key(CFSTR("cancelButton")), nil,
        SELECTOR(checkRestartSheetDidEnd:returnCode:contextInfo:));
}

void UninstallerController::checkRestartSheetDidEnd_returnCode_contextInfo(NSWindow*,
                                                                           int returnCode, void*) {
    // Stays noErr when the user cancels, so the error test at the end is passed over in silence.
    OSStatus status = noErr;
    if (returnCode == NSAlertDefaultReturn) {
        // Unconnected, or in any state but off (mixed included): the MIDI devices go too.
        const bool removeMidiDevices =
            fRemoveMidiDevices == nil || fRemoveMidiDevices->state() != NSOffState;
        NSString* log = nil;
        // The engine call must stay between these two calls; a return in between would leave the
        // buttons hidden and the progress line showing.
        showUninstallUnderWay(true);
        status = UninstallerEngine(&log, removeMidiDevices);
        showUninstallUnderWay(false);
        // Done before the status is tested, so the completion window already holds the log when
        // restart() opens it. The log may still be nil after the engine returns.
        if (fCompleteUninstallLog != nil && log != nil) {
            fCompleteUninstallLog->insertText(log);
        }
        if (status == noErr) {
            restart();
        }
    }
    // A refused or cancelled password dialog ends the flow quietly, back at the main window.
    if (status != noErr && status != kHelperToolDeniedErr && status != kHelperToolCanceledErr) {
        reportError(status);
    }
}

// The engine holds the main thread until the uninstall is over, so the window is drawn
// now, without the sheet that has just ended and with the line that says why it does not
// answer.
void UninstallerController::showUninstallUnderWay(bool underWay) {
    if (fUninstallButtons != nil) {
        fUninstallButtons->setHidden(underWay);
    }
    if (fUninstallUnderWay != nil) {
        fUninstallUnderWay->setHidden(!underWay);
    }
    // display() draws at once, whereas a mere request to redraw would wait for the event loop that
    // the engine is about to hold up. On the way back the event loop runs again, so no forced
    // drawing is needed.
    if (underWay && readMeWindow() != nil) {
        readMeWindow()->display();
    }
}

// Restarts nothing itself: it fills in the completion window and opens it as a sheet. The restart
// event is sent by restartNow().
void UninstallerController::restart() {
    fCompleteRestartButton->setTitle(Text(Key(CFSTR("restartButton"))));
    fCompleteDoneButton->setTitle(Text(Key(CFSTR("quitButton"))));
    fCompleteTitle->setStringValue(Text(Key(CFSTR("uninstallSucceeded"))));
    fCompleteMessage->setStringValue(Text(Key(CFSTR("restartMessage"))));
    // The sheet stays open until restartNow() or quitNow() calls endSheet(), which brings control
    // to the selector given here.
    NSApp->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
        fCompleteWindow, readMeWindow(), this,
        SELECTOR(restartNowSheetDidEnd:returnCode:contextInfo:), nullptr);
}

void UninstallerController::restartNowSheetDidEnd_returnCode_contextInfo(NSWindow* sheet, int,
                                                                         void*) {
    // endSheet() ends the modal session but leaves the window on the screen, so it is taken off
    // here. The return code is ignored because the button actions do their own work.
    sheet->orderOut(nil);
}

void UninstallerController::toggleCompleteMoreInfo(id) {
    NSScrollView* scroll = completeLogScrollView();
    // Returns with the flag unchanged, so the flag changes only together with the window.
    if (scroll == nil || fCompleteWindow == nil) {
        return;
    }
    const NSRect log = scroll->frame();
    const NSRect window = fCompleteWindow->frame();
    // With the window at y 100 and 500 high and a log 200 high, collapsing gives y 300 and height
    // 300, and expanding gives y 100 and height 500 again. The top edge is at 600 both times.
    const CGFloat h = log.size.height;
    // The top edge stays; the bottom edge moves by the log's height.
    if (fCompleteMoreInfoVisible) {
        // Detached before the window shrinks and put back only after it has grown, so the scroll
        // view takes no part in the resizing. It thus keeps the height that the opposite step will
        // read as h.
        scroll->removeFromSuperview();
        fCompleteWindow->setFrame_display_animate(NSMakeRect(window.origin.x, window.origin.y + h,
                                                             window.size.width,
                                                             window.size.height - h),
                                                  YES, YES);
        fCompleteMoreInfoToggleButton->setTitle(Key(CFSTR("More Information")));
    } else {
        fCompleteWindow->setFrame_display_animate(NSMakeRect(window.origin.x, window.origin.y - h,
                                                             window.size.width,
                                                             window.size.height + h),
                                                  YES, YES);
        fCompleteWindow->contentView()->addSubview(scroll);
        fCompleteMoreInfoToggleButton->setTitle(Key(CFSTR("Less Information")));
    }
    fCompleteMoreInfoVisible = !fCompleteMoreInfoVisible;
    // Reads the flag after it was flipped, so the indicator shows only while the log is visible.
    fCompleteWindow->setShowsResizeIndicator(fCompleteMoreInfoVisible);
}

void UninstallerController::restartNow(id) {
    // Ended first, because a failure below opens an error sheet on the same main window.
    NSApp->endSheet(fCompleteWindow);
    OSErr err = SendRestartEvent();
    if (err != noErr) {
        reportError(err);
    }
}

void UninstallerController::quitNow(id) {
    // The sheet is ended before the application is asked to terminate, so no modal session is left
    // open.
    NSApp->endSheet(fCompleteWindow);
    NSApp->terminate(nil);
}

void UninstallerController::reportError(long error) {
    NSString* format = Text(Key(CFSTR("errorTemplate")));
    // A template that fails the check is printed as plain data with the number after it: "Error
    // %d" and -5000 give "Error %d (-5000)". If the table has no entry, the key itself takes that
    // way and gives "errorTemplate (-5000)".
    NSString* title = TakesOneLong(format)
                          ? NSString::stringWithFormat(format, error)
                          : NSString::stringWithFormat(Key(CFSTR("%@ (%ld)")), format, error);
    NSBeginAlertSheet(title, Text(Key(CFSTR("okButton"))), nil, nil, readMeWindow(), this,
                      SELECTOR(emptySheetDidEnd:returnCode:contextInfo:), nullptr, nullptr,
                      Key(CFSTR("%@")), Text(Key(CFSTR("tryAgain"))));
}

// The end action for alerts that need no follow-up, whichever button closed them.
void UninstallerController::emptySheetDidEnd_returnCode_contextInfo(NSWindow*, int, void*) {}

// The shorter forms fill in nil for what they lack and pass on to the full one, which turns a nil
// default button into the OK text.
void UninstallerController::runAlertWithTitle_message(NSString* title, NSString* message) {
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        title, message, nil, nil, nil, SELECTOR(emptySheetDidEnd:returnCode:contextInfo:));
}

void UninstallerController::runAlertWithTitle_message_defaultButton(NSString* title,
                                                                    NSString* message,
                                                                    NSString* defaultButton) {
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        title, message, defaultButton, nil, nil,
        SELECTOR(emptySheetDidEnd:returnCode:contextInfo:));
}

void UninstallerController::runAlertWithTitle_message_defaultButton_alternateButton(
    NSString* title, NSString* message, NSString* defaultButton, NSString* alternateButton) {
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        title, message, defaultButton, alternateButton, nil,
        SELECTOR(emptySheetDidEnd:returnCode:contextInfo:));
}

// The caller does not learn which button was pressed, since the empty end action drops the return
// code; use the form with endAction when the answer matters.
void UninstallerController::runAlertWithTitle_message_defaultButton_alternateButton_otherButton(
    NSString* title, NSString* message, NSString* defaultButton, NSString* alternateButton,
    NSString* otherButton) {
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        title, message, defaultButton, alternateButton, otherButton,
        SELECTOR(emptySheetDidEnd:returnCode:contextInfo:));
}

// endAction is passed as the did-dismiss selector, with none for did-end, so it runs after the
// sheet has left the screen. That lets an end action open the next sheet on the same window or
// hold the main thread with the engine. Title, message and buttons are keys, looked up here.
void UninstallerController::
    runAlertWithTitle_message_defaultButton_alternateButton_otherButton_endAction(
        NSString* title, NSString* message, NSString* defaultButton, NSString* alternateButton,
        NSString* otherButton, SEL endAction) {
    // The message is the table's text as it stands, never a format.
    NSBeginAlertSheet(Text(title),
                      Text(defaultButton != nil ? defaultButton : Key(CFSTR("okButton"))),
                      Text(alternateButton), Text(otherButton), readMeWindow(), this, nullptr,
                      endAction, nullptr, Key(CFSTR("%@")), Text(message));
}
