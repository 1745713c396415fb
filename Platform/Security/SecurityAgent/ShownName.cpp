/*
 * Turns a name into one line of visible text of bounded length. Each character becomes a piece,
 * either itself or an escape chosen with mustEscape; when the pieces together are too long, whole
 * ones are taken from both ends and joined by an ellipsis.
 */
#include "ShownName.h"

#include <QStringList>

namespace Platform::Security {

bool ShownName::mustEscape(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) ||      // C0, DEL and C1 (NEL among them)
           c == 0x2028 || c == 0x2029 ||                // line and paragraph separators
           c == 0x061c || c == 0x200e || c == 0x200f || // the bidirectional marks
           (c >= 0x202a && c <= 0x202e) ||              // embeddings and overrides
           (c >= 0x2066 && c <= 0x2069);                // isolates
}

QString ShownName::of(const QString& name, int maxLength) {
    // One piece per character, so that eliding never cuts an escape in two.
    QStringList pieces;
    int length = 0;
    for (const char32_t c : name.toUcs4()) {
        QString piece;
        if (c == '\\') {
            piece = QStringLiteral("\\\\");
        } else if (c == '\n') {
            piece = QStringLiteral("\\n");
        } else if (c == '\r') {
            piece = QStringLiteral("\\r");
        } else if (c == '\t') {
            piece = QStringLiteral("\\t");
        } else if (mustEscape(c)) {
            const QString hex = QString::number(static_cast<uint>(c), 16)
                                    .toUpper()
                                    .rightJustified(4, QLatin1Char('0'));
            piece = QStringLiteral("\\u{") + hex + QLatin1Char('}');
        } else {
            piece = QString::fromUcs4(&c, 1);
        }
        // Counts UTF-16 units, as QString does, so a character beyond U+FFFF adds 2.
        length += static_cast<int>(piece.size());
        pieces.append(piece);
    }
    if (length <= maxLength) {
        return pieces.join(QString());
    }
    const QString ellipsis(QChar(0x2026));
    // One unit is kept for the ellipsis: a maxLength of 100 leaves 49 for the head and 50 for the
    // tail. A piece that does not fit ends its side, so the result may be shorter.
    const int half = (maxLength - 1) / 2;
    QString head;
    for (const QString& piece : pieces) {
        if (head.size() + piece.size() > half) {
            break;
        }
        head += piece;
    }
    QString tail;
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        if (tail.size() + it->size() > maxLength - 1 - half) {
            break;
        }
        tail.prepend(*it);
    }
    return head + ellipsis + tail;
}

} // namespace Platform::Security
