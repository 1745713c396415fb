#pragma once

// A name from a request (a path, a user) as the dialog shows it: on one line, each
// control character, line or paragraph separator and bidirectional formatting character
// written out visibly (\n, \t, \r, \u{202E} …, and a backslash as \\), so that a name can
// neither fake a line of the dialog nor show its characters in another order; a long one
// loses its middle ("…"), where a path's telling parts, its start and its name, stay.

#include <QString>

namespace Platform::Security {

class ShownName {
public:
    static constexpr int kMaxLength = 100;

    static QString of(const QString& name, int maxLength = kMaxLength);

private:
    static bool mustEscape(char32_t c);
};

} // namespace Platform::Security
