/*
 * Copies text between Core Foundation strings and QString as UTF-16 code units. Hold() builds on
 * CreateCFString() and leaves the new string in the caller's slot.
 */
#include "AppKit/Internal/QtStrings.h"

#include <vector>

namespace Platform::AppKit {

QString ToQString(CFStringRef string) {
    if (string == nullptr) {
        return {};
    }
    CFIndex length = CFStringGetLength(string);
    std::vector<UniChar> units(static_cast<std::size_t>(length));
    CFStringGetCharacters(string, CFRangeMake(0, length), units.data());
    // This constructor copies the units, so the local buffer may go afterwards.
    return QString(reinterpret_cast<const QChar*>(units.data()), static_cast<qsizetype>(length));
}

CFStringRef CreateCFString(const QString& text) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.utf16()),
                                        text.size());
}

NSString* Hold(StringSlot& slot, const QString& text) {
    return slot.reset(CreateCFString(text));
}

} // namespace Platform::AppKit
