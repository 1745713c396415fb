/*
 * Turns the caller's strings into an alert widget, wraps that widget in a window and starts a
 * sheet session for it, without waiting for an answer. The delegate, both selectors and the
 * context travel with the alert, while the session gets null in their place.
 */
#include "AppKit/NSPanel.h"

#include "AppKit/Internal/AlertSheet.h"
#include "AppKit/Internal/QtStrings.h"
#include "AppKit/Internal/SheetSession.h"
#include "AppKit/Internal/ViewBinding.h"
#include "AppKit/NSApplication.h"
#include "AppKit/NSWindow.h"

#include <CoreFoundation/CFString.h>

#include <cstdarg>

using Platform::AppKit::ToQString;

void NSBeginAlertSheet(NSString* title, NSString* defaultButton, NSString* alternateButton,
                       NSString* otherButton, NSWindow* docWindow, id modalDelegate,
                       SEL didEndSelector, SEL didDismissSelector, void* contextInfo,
                       NSString* msgFormat, ...) {
    // Comes before the alert is built, since Qt widgets may be constructed only once an
    // application object exists.
    NSApplication::sharedApplication();
    QString message;
    if (msgFormat != nullptr) {
        va_list arguments;
        va_start(arguments, msgFormat);
        CFStringRef formatted = CFStringCreateWithFormatAndArguments(
            nullptr, nullptr, reinterpret_cast<CFStringRef>(msgFormat), arguments);
        va_end(arguments);
        message = ToQString(formatted);
        // The Create call hands over ownership, so the string is released once its text is in
        // message. CFRelease must not be given null, hence the test.
        if (formatted != nullptr) {
            CFRelease(formatted);
        }
    }
    // Only nil falls back to OK; an empty title is passed on as given.
    QString defaultTitle =
        defaultButton != nullptr ? ToQString(defaultButton) : QStringLiteral("OK");
    auto* alert = new Platform::AppKit::AlertSheet(
        docWindow != nullptr ? docWindow->widget() : nullptr, ToQString(title), message,
        defaultTitle, ToQString(alternateButton), ToQString(otherButton),
        {modalDelegate, didEndSelector, didDismissSelector, contextInfo});
    NSWindow* sheet = Platform::AppKit::ViewBinding::windowFor(alert);
    // The alert's own buttons end it; the session only places it and holds the document
    // window.
    Platform::AppKit::SheetSession::begin(sheet, docWindow, nullptr, nullptr, nullptr);
}
