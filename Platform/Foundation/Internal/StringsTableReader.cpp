/*
 * Turns the bytes of a strings table into a map of UTF-16 keys and values. ReadStringsTable
 * decodes the bytes first, then looks at the first significant character: a '<' sends the original
 * bytes to the Core Foundation property list reader, anything else sends the decoded text to
 * Parser. Parser walks the text once with a single position that its helpers move forward, and it
 * keeps the first failure, which parse turns into an error with a line number. A malformed list
 * gives that error alone, without the entries read before it.
 */
#include "Internal/StringsTableReader.h"

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>

#include <cerrno>
#include <vector>

namespace Platform::Foundation {

namespace {

// The file's text as UTF-16 units; EILSEQ for bytes that are not text of its encoding.
ErrorOr<std::u16string> decodeText(std::string_view bytes) {
    std::u16string out;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 &&
        ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE))) {
        bool bigEndian = byte(0) == 0xFE;
        if (bytes.size() % 2 != 0) {
            return Error::fromCode(EILSEQ, "UTF-16 text with an odd number of bytes");
        }
        out.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i < bytes.size(); i += 2) {
            // The mark decides which byte of a pair is the high one. FF FE 41 00 is little-endian:
            // at i = 2, hi is byte 3 (00) and lo is byte 2 (41), which gives 0x0041, 'A'. The even
            // size checked above keeps i + 1 in range.
            unsigned hi = bigEndian ? byte(i) : byte(i + 1);
            unsigned lo = bigEndian ? byte(i + 1) : byte(i);
            out.push_back(static_cast<char16_t>((hi << 8) | lo));
        }
        return out;
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        // The view is a local copy, so the caller's bytes keep their mark. The mark has to go
        // here, or it would be decoded as a first character U+FEFF.
        bytes.remove_prefix(3);
    }
    CFStringRef text =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8, false);
    if (text == nullptr) {
        return Error::fromCode(EILSEQ,
                               "text that is neither UTF-8 nor UTF-16 with a byte-order mark");
    }
    // CFStringGetLength counts UTF-16 units, not characters or bytes: U+1F600 takes four bytes in
    // UTF-8 and two units here. The buffer therefore has exactly the size that
    // CFStringGetCharacters fills.
    out.resize(static_cast<std::size_t>(CFStringGetLength(text)));
    CFStringGetCharacters(text, CFRangeMake(0, static_cast<CFIndex>(out.size())),
                          reinterpret_cast<UniChar*>(out.data()));
    CFRelease(text);
    return out;
}

bool isWordCharacter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
}

// The digit's value, 'b' and 'B' both giving 11, or -1 for anything else, which readEscape uses to
// see where the digits end.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// A parser for one pass over one text: the position and the failure are not reset, so parse is to
// be called once per object. The text is held by reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::u16string& text) : fText(text) {}

    // EINVAL at the first thing that is no entry, with its line.
    ErrorOr<StringsTable> parse() {
        StringsTable table;
        skipSpace();
        bool braced = peek() == u'{';
        if (braced) {
            ++fAt;
        }
        for (;;) {
            skipSpace();
            if (fFailed) {
                break;
            }
            // A '}' ends the list only if a '{' opened it. Without one it goes on to readString,
            // which rejects it as no string.
            if (atEnd() || (braced && peek() == u'}')) {
                break;
            }
            std::u16string key;
            if (!readString(key)) {
                break;
            }
            skipSpace();
            // The value starts as the key, which is the result for a lone "key"; entry. When a '='
            // follows, readString clears this copy before it reads the real value.
            std::u16string value = key;
            if (peek() == u'=') {
                ++fAt;
                skipSpace();
                if (!readString(value)) {
                    break;
                }
                skipSpace();
            }
            // This also catches the end of the text, where peek gives NUL. If skipSpace has just
            // failed on an open comment, that earlier reason stands, because fail ignores later
            // calls.
            if (peek() != u';') {
                fail("a ';' expected after the entry");
                break;
            }
            ++fAt;
            table[std::move(key)] = std::move(value);
        }
        // The loop ends without failure at the end of the text or at the closing brace, so here a
        // missing '}' can only mean that the text ran out. After the brace only space and comments
        // may follow.
        if (!fFailed && braced) {
            if (peek() != u'}') {
                fail("the closing '}' is missing");
            } else {
                ++fAt;
                skipSpace();
                if (!fFailed && !atEnd()) {
                    fail("text after the closing '}'");
                }
            }
        }
        if (fFailed) {
            return Error::fromCode(EINVAL,
                                   "line " + std::to_string(lineOf(fFailedAt)) + ": " + fWhy);
        }
        return table;
    }

private:
    bool atEnd() const { return fAt >= fText.size(); }
    // NUL at the end matches none of the characters the callers compare with, so they can peek
    // without testing atEnd first.
    char16_t peek() const { return atEnd() ? u'\0' : fText[fAt]; }

    // Only the first failure is kept, with the position at the time of the call. Callers that want
    // another place reported must move fAt before calling, as readQuoted does.
    void fail(const char* why) {
        if (!fFailed) {
            fFailed = true;
            fFailedAt = fAt;
            fWhy = why;
        }
    }

    std::size_t lineOf(std::size_t at) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < at && i < fText.size(); ++i) {
            line += fText[i] == u'\n';
        }
        return line;
    }

    void skipSpace() {
        while (!atEnd()) {
            char16_t c = fText[fAt];
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' ||
                c == 0xFEFF || c == 0x2028 || c == 0x2029) {
                ++fAt;
            } else if (c == u'/' && fAt + 1 < fText.size() && fText[fAt + 1] == u'*') {
                std::size_t end = fText.find(u"*/", fAt + 2);
                if (end == std::u16string::npos) {
                    // The failure is recorded before the position jumps to the end, so the error
                    // names the line where the comment opens. The jump makes the loops that test
                    // atEnd stop.
                    fail("a comment is not closed");
                    fAt = fText.size();
                    return;
                }
                fAt = end + 2;
            } else if (c == u'/' && fAt + 1 < fText.size() && fText[fAt + 1] == u'/') {
                while (!atEnd() && fText[fAt] != u'\n' && fText[fAt] != u'\r') {
                    ++fAt;
                }
            } else {
                return;
            }
        }
    }

    bool readString(std::u16string& out) {
        out.clear();
        if (peek() == u'"') {
            return readQuoted(out);
        }
        while (!atEnd() && isWordCharacter(fText[fAt])) {
            out.push_back(fText[fAt++]);
        }
        if (out.empty()) {
            fail(atEnd() ? "the file ends inside an entry" : "a quoted string expected");
            return false;
        }
        return true;
    }

    // Called with the position on the opening quote. Line breaks inside the quotes are kept as
    // text, so a string may run over several lines.
    bool readQuoted(std::u16string& out) {
        std::size_t start = fAt++;
        while (!atEnd()) {
            char16_t c = fText[fAt++];
            if (c == u'"') {
                return true;
            }
            if (c != u'\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) {
                break;
            }
            readEscape(out);
        }
        // Going back to the opening quote makes the error name the line where the string begins
        // instead of the last line of the file.
        fAt = start;
        fail("a string is not closed");
        return false;
    }

    void readEscape(std::u16string& out) {
        char16_t c = fText[fAt++];
        switch (c) {
        case u'a':
            out.push_back(u'\a');
            return;
        case u'b':
            out.push_back(u'\b');
            return;
        case u'f':
            out.push_back(u'\f');
            return;
        case u'n':
            out.push_back(u'\n');
            return;
        case u'r':
            out.push_back(u'\r');
            return;
        case u't':
            out.push_back(u'\t');
            return;
        case u'v':
            out.push_back(u'\v');
            return;
        case u'U':
        case u'u': {
            // Up to four hexadecimal digits: one UTF-16 unit.
            unsigned value = 0;
            int digits = 0;
            // The count stops at four even if more hex digits follow: \U00e9 is U+00E9, while
            // \U1F600 is U+1F60 and then a plain '0'. A character beyond U+FFFF needs two escapes,
            // \UD83D\UDE00 for U+1F600.
            while (digits < 4 && !atEnd() && hexValue(fText[fAt]) >= 0) {
                value = value * 16 + static_cast<unsigned>(hexValue(fText[fAt++]));
                ++digits;
            }
            // With no hex digit after it the escape stands for its own letter, so \Ux gives "Ux".
            out.push_back(digits == 0 ? c : static_cast<char16_t>(value));
            return;
        }
        default:
            break;
        }
        // One to three octal digits, the first already in c: \101 is 1*64 + 0*8 + 1 = 65, 'A'.
        // Three digits can reach 511, and the mask keeps the low eight bits, so \777 gives 255.
        if (c >= u'0' && c <= u'7') {
            unsigned value = c - u'0';
            for (int digits = 1; digits < 3 && !atEnd() && fText[fAt] >= u'0' && fText[fAt] <= u'7';
                 ++digits) {
                value = value * 8 + (fText[fAt++] - u'0');
            }
            out.push_back(static_cast<char16_t>(value & 0xFF));
            return;
        }
        // \" \' \\ and any other character stand for themselves.
        out.push_back(c);
    }

    const std::u16string& fText;
    std::size_t fAt = 0;
    bool fFailed = false;
    std::size_t fFailedAt = 0;
    std::string fWhy;
};

// A '<' cannot start an entry of the plain format, being neither a quote nor a word character, so
// this test takes no valid list away from Parser.
bool looksLikeXML(const std::u16string& text) {
    std::size_t first = text.find_first_not_of(u" \t\r\n\xFEFF");
    return first != std::u16string::npos && text.compare(first, 1, u"<") == 0;
}

std::u16string charsOf(CFStringRef string) {
    std::u16string out(static_cast<std::size_t>(CFStringGetLength(string)), u'\0');
    CFStringGetCharacters(string, CFRangeMake(0, static_cast<CFIndex>(out.size())),
                          reinterpret_cast<UniChar*>(out.data()));
    return out;
}

// An XML property list whose top is a dictionary of strings.
ErrorOr<StringsTable> readXMLTable(std::string_view bytes) {
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                  static_cast<CFIndex>(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    CFRelease(data);
    // CFPropertyListCreateFromXMLData may return any property list type, such as an array or a
    // string. The type is checked before the cast, and a plist of the wrong type still has to be
    // released.
    if (plist == nullptr || CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        if (plist != nullptr) {
            CFRelease(plist);
        }
        return Error::fromCode(EINVAL, "an XML table that is not a property list dictionary");
    }
    auto dictionary = static_cast<CFDictionaryRef>(plist);
    CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    StringsTable table;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Entries whose value is not a string, such as nested dictionaries, are left out without
        // an error. The strings are copied by charsOf, so the table does not depend on the plist
        // released below.
        if (CFGetTypeID(keys[i]) == CFStringGetTypeID() &&
            CFGetTypeID(values[i]) == CFStringGetTypeID()) {
            table[charsOf(static_cast<CFStringRef>(keys[i]))] =
                charsOf(static_cast<CFStringRef>(values[i]));
        }
    }
    CFRelease(plist);
    return table;
}

} // namespace

ErrorOr<StringsTable> ReadStringsTable(std::string_view bytes) {
    // The decoded text must stay in a local, since Parser refers to it. An XML table has to pass
    // this decoding too, although its reader is then given the raw bytes.
    const std::u16string text = TRY(decodeText(bytes));
    return looksLikeXML(text) ? readXMLTable(bytes) : Parser(text).parse();
}

} // namespace Platform::Foundation
