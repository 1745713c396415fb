#pragma once

// Reading a text view's file: RTF, an RTFD folder (its TXT.rtf) or HTML, as the HTML that
// Qt's rich-text engine shows.

#include <QString>

#include <optional>

namespace Platform::AppKit {

// Nothing for a missing or unreadable file, one larger than the limit, or a text that
// is none of the three kinds.
std::optional<QString> ReadRichTextFile(const QString& path);

inline constexpr qint64 kRichTextFileLimit = 16 * 1024 * 1024;

} // namespace Platform::AppKit
