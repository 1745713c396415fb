#pragma once

// Alert sheets.

#include "Foundation/NSObjCRuntime.h"
#include "objc/objc.h"

class NSString;
class NSWindow;

enum : NSInteger {
    NSAlertDefaultReturn = 1,
    NSAlertAlternateReturn = 0,
    NSAlertOtherReturn = -1,
    NSAlertErrorReturn = -2,
};

// Shows an alert as a window-modal sheet on docWindow and returns at once; the sheet
// runs on the main loop. Its buttons: the default one (titled "OK" when defaultButton is
// nil), and the alternate and other ones when given. When the user presses one, the
// sheet's did-end selector is sent to modalDelegate while the sheet is still shown, then
// the sheet leaves the screen, then the did-dismiss selector is sent (so that its handler
// can begin the next sheet). Both handlers have the form
//   - (void)sheet:(NSWindow*)sheet returnCode:(int)returnCode contextInfo:(void*)info
// and receive NSAlertDefaultReturn, NSAlertAlternateReturn or NSAlertOtherReturn. Either
// selector may be nil. The message is msgFormat formatted with the arguments (as
// stringWithFormat:), or empty for a nil format. With docWindow nil the alert is a window
// of its own, still without blocking.
void NSBeginAlertSheet(NSString* title, NSString* defaultButton, NSString* alternateButton,
                       NSString* otherButton, NSWindow* docWindow, id modalDelegate,
                       SEL didEndSelector, SEL didDismissSelector, void* contextInfo,
                       NSString* msgFormat, ...);
