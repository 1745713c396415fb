#pragma once

// Texts between the platform's strings (Core Foundation strings under the name NSString)
// and Qt's. Both hold UTF-16, so nothing is lost either way.

#include "AppKit/Internal/StringSlot.h"

#include <CoreFoundation/CFString.h>

#include <QString>

class NSString;

namespace Platform::AppKit {

QString ToQString(CFStringRef string);
inline QString ToQString(NSString* string) {
    return ToQString(reinterpret_cast<CFStringRef>(string));
}
// A new string the caller owns.
CFStringRef CreateCFString(const QString& text);
// The text kept in slot, for a getter whose caller does not own what it gets.
NSString* Hold(StringSlot& slot, const QString& text);

} // namespace Platform::AppKit
