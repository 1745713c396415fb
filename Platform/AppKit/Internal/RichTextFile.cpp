/*
 * Turns a file into HTML text, or nothing on failure. ReadRichTextFile picks the converter: a
 * folder goes straight to FromRTF through its TXT.rtf, while a plain file is judged by its first
 * bytes, then by its suffix. Both routes load their bytes through ReadAll, which enforces the size
 * limit.
 */
#include "AppKit/Internal/RichTextFile.h"

#include "AppKit/Internal/RTFReader.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace Platform::AppKit {

namespace {

std::optional<QByteArray> ReadAll(const QString& path) {
    QFile file(path);
    QFileInfo info(path);
    if (!info.isFile() || info.size() > kRichTextFileLimit || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Asks for one byte past the limit, so that a file grown since the size check is refused, not
    // cut short.
    QByteArray bytes = file.read(kRichTextFileLimit + 1);
    if (bytes.size() > kRichTextFileLimit || file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QString> FromRTF(const QByteArray& bytes) {
    std::optional<std::string> html = ConvertRTFToHTML(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!html) {
        return std::nullopt;
    }
    return QString::fromStdString(*html);
}

std::optional<QString> FromHTML(const QByteArray& bytes) {
    auto decoder = QStringDecoder::decoderForHtml(bytes);
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Utf8);
    }
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<QString> ReadRichTextFile(const QString& path) {
    QFileInfo info(path);
    if (info.isDir()) {
        std::optional<QByteArray> bytes = ReadAll(path + QLatin1String("/TXT.rtf"));
        return bytes ? FromRTF(*bytes) : std::nullopt;
    }
    std::optional<QByteArray> bytes = ReadAll(path);
    if (!bytes) {
        return std::nullopt;
    }
    QByteArray start = bytes->left(64).trimmed();
    // Tested before the suffix, so RTF named .html still converts as RTF.
    if (start.startsWith("{\\rtf")) {
        return FromRTF(*bytes);
    }
    QString suffix = info.suffix().toLower();
    // trimmed() keeps a UTF-8 byte order mark, so "<" behind one needs its own test.
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm") ||
        start.startsWith('<') || start.startsWith("\xEF\xBB\xBF<")) {
        return FromHTML(*bytes);
    }
    return std::nullopt;
}

} // namespace Platform::AppKit
