/*
 * Turns an RTF document into HTML for Qt's rich text. Converter walks the input once: step() takes
 * a character, brace or control sequence, braces save and restore the GroupState, and characters
 * pass through text() and emit() to the current destination, which is the body, the font table,
 * the colour table or nothing. Shown characters gather in runs of equal format until
 * endParagraph() writes them out, and document() wraps the finished body. The tables are consulted
 * while bytes are decoded and paragraphs written, so an entry defined later does not change
 * paragraphs already written.
 */
#include "AppKit/Internal/RTFReader.h"

#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Platform::AppKit {

namespace {

// Deeper groups are still counted, so that the braces match, but take the state of the
// group at this depth; no real document comes near it.
constexpr std::size_t kMaxDepth = 1000;
constexpr int kDefaultFontSize = 24; // half-points: 12 pt
constexpr int kMacCharset = 77;
constexpr int kSymbolCharset = 2;

// Where the characters of a group go. It is part of GroupState, so closing a group brings back the
// outer destination.
enum class Destination { Text, Skip, FontTable, ColorTable };

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int vertical = 0; // 1 superscript, 2 subscript
    int font = -1;    // -1: the document's default font
    int size = kDefaultFontSize;
    int color = 0; // index into the colour table; 0 is the automatic colour
    int background = 0;

    // currentRun() uses this comparison to decide whether a character extends the last run or
    // starts a new one.
    bool operator==(const CharFormat&) const = default;
};

struct ParagraphFormat {
    char align = 'l'; // l, c, r, j
    // In twips (1/20 pt).
    int leftIndent = 0;
    int rightIndent = 0;
    int firstIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
};

// What a closing brace restores. The code page, the default font and the tables belong to the
// whole document and are kept in Converter instead.
struct GroupState {
    Destination destination = Destination::Text;
    CharFormat chars;
    ParagraphFormat paragraph;
    int unicodeSkip = 1; // \ucN: the characters that stand in for each \uN
    bool hidden = false;
};

struct Font {
    std::string name;
    // Affects how decodeByte() reads bytes from 0x80 up in this font.
    int charset = 0;
};

struct Color {
    // Stays true for a table entry without components, which then writes no colour.
    bool automatic = true;
    unsigned red = 0;
    unsigned green = 0;
    unsigned blue = 0;
};

// A stretch of characters with one format, already escaped for HTML.
struct Run {
    CharFormat format;
    std::string html;
};

// Windows-1252's characters for 0x80-0x9F; the rest of the upper half is ISO Latin-1.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// The upper half of Mac OS Roman, from Core Foundation's converter.
const std::array<char16_t, 128>& macRomanHigh() {
    // Built once, on the first call. A byte that does not convert to exactly one UTF-16 unit
    // becomes U+FFFD.
    static const std::array<char16_t, 128> table = [] {
        std::array<char16_t, 128> result{};
        for (unsigned i = 0; i < 128; ++i) {
            UInt8 byte = static_cast<UInt8>(0x80 + i);
            CFStringRef s =
                CFStringCreateWithBytes(nullptr, &byte, 1, kCFStringEncodingMacRoman, false);
            result[i] = s != nullptr && CFStringGetLength(s) == 1
                            ? static_cast<char16_t>(CFStringGetCharacterAtIndex(s, 0))
                            : u'\uFFFD';
            if (s != nullptr) {
                CFRelease(s);
            }
        }
        return result;
    }();
    return table;
}

// U+2022, for example, takes the three-byte branch and gives E2 80 A2.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Plain ASCII ranges keep the parsing independent of the locale.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Lets hexEscape() tell a bad digit from the value 0.
    return -1;
}

// Twips as whole CSS pixels at 96 per inch (15 twips each).
int pixels(int twips) {
    // The division drops the fraction towards zero: 720 twips give 48 pixels, -360 give -24, and
    // 10 give 0.
    return twips / 15;
}

// 25 half-points give "12.5pt", 24 give "12pt".
std::string pointSize(int halfPoints) {
    std::string text = std::to_string(halfPoints / 2);
    if (halfPoints % 2 != 0) {
        text += ".5";
    }
    return text + "pt";
}

// A font name as it may stand inside a quoted CSS value of an HTML attribute: nothing that
// could close the quote, the value or the attribute.
std::string cssFontName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would be
        // dropped as control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '\'' || c == '"' || c == '\\' || c == ';' || c == '<' || c == '>' ||
            c == '&' || c == '{' || c == '}' || c == '(' || c == ')') {
            continue;
        }
        safe.push_back(c);
    }
    // Trims spaces at both ends. A name with nothing else left becomes empty, and then no font
    // family is written for it.
    std::size_t first = safe.find_first_not_of(' ');
    std::size_t last = safe.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : safe.substr(first, last - first + 1);
}

// Destinations whose content is not the document's text.
bool isSkippedDestination(std::string_view word) {
    static constexpr std::string_view kSkipped[] = {
        "annotation",
        "atnauthor",
        "atnid",
        "author",
        "bkmkend",
        "bkmkstart",
        "colorschememapping",
        "comment",
        "datastore",
        "docvar",
        "falt",
        "filetbl",
        "fldinst",
        "fontemb",
        "fontfile",
        "footer",
        "footerf",
        "footerl",
        "footerr",
        "footnote",
        "generator",
        "header",
        "headerf",
        "headerl",
        "headerr",
        "info",
        "latentstyles",
        "listoverridetable",
        "listpicture",
        "listtable",
        "mmathPr",
        "NeXTGraphic",
        "nonshppict",
        "object",
        "objdata",
        "operator",
        "panose",
        "pgdsctbl",
        "pict",
        "pn",
        "private",
        "revtbl",
        "rsidtbl",
        "shp",
        "shpinst",
        "stylesheet",
        "tc",
        "template",
        "themedata",
        "title",
        "userprops",
        "xe",
        "xmlnstbl",
    };
    // Whole words are compared, case included, so each variant such as "headerf" needs its own
    // entry.
    return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

class Converter {
public:
    // Only a view is kept, so the caller's text must outlive the converter.
    explicit Converter(std::string_view rtf) : fInput(rtf) {}

    // Reads from the opening brace at start until the document's group closes or the input runs
    // out, so a truncated document still gives the text read so far.
    std::string convert(std::size_t start) {
        fAt = start;
        while (fAt < fInput.size() && !fFinished) {
            step();
        }
        // After a regular end closeGroup() has already written the last paragraph; this serves
        // input that stops with groups still open.
        if (!paragraphIsEmpty()) {
            endParagraph();
        }
        return document();
    }

private:
    void step() {
        char c = fInput[fAt++];
        switch (c) {
        case '{':
            openGroup();
            return;
        case '}':
            closeGroup();
            return;
        case '\\':
            controlSequence();
            return;
        case '\r':
        case '\n':
        case '\0':
            return;
        default:
            // A plain character after \* cancels the mark, which counts only for a control word.
            fIgnorable = false;
            if (consumeSkipped()) {
                return;
            }
            text(decodeByte(static_cast<unsigned char>(c)));
            return;
        }
    }

    // --- Groups ---

    void openGroup() {
        fSkipLeft = 0;
        if (fStack.size() >= kMaxDepth) {
            ++fOverflow;
            return;
        }
        // fState itself stays as it is: the inner group inherits everything until it changes
        // something.
        fStack.push_back(fState);
        fIgnorable = false;
    }

    void closeGroup() {
        fSkipLeft = 0;
        // The uncounted-for state of groups beyond the limit was never pushed, so their braces
        // only lower the counter and pop nothing.
        if (fOverflow > 0) {
            --fOverflow;
            return;
        }
        // The last entry may lack its semicolon, as in {\f0 Arial}, so the brace stores the name
        // as well. After a semicolon the name is already empty and this does nothing.
        if (fState.destination == Destination::FontTable) {
            finishFontName();
        }
        if (fStack.empty()) {
            fFinished = true; // the document's own group has closed
            return;
        }
        if (fStack.size() == 1) {
            // The document ends: its last paragraph keeps the formats it ended with.
            if (!paragraphIsEmpty()) {
                endParagraph();
            }
        }
        fState = fStack.back();
        fStack.pop_back();
        // The brace matching the first one ends the document; whatever follows it is not read.
        if (fStack.empty()) {
            fFinished = true;
        }
    }

    // --- Control words and symbols ---

    void controlSequence() {
        if (fAt >= fInput.size()) {
            return;
        }
        char c = fInput[fAt];
        if (!isLetter(c)) {
            ++fAt;
            controlSymbol(c);
            return;
        }
        std::size_t start = fAt;
        while (fAt < fInput.size() && isLetter(fInput[fAt])) {
            ++fAt;
        }
        // The whole word is passed over in the input; only the view compared later is cut to 32
        // characters.
        std::string_view word = fInput.substr(start, std::min<std::size_t>(fAt - start, 32));
        bool hasParameter = false;
        long long parameter = 0;
        // A minus sign belongs to the number only if a digit follows; otherwise it is left in the
        // input and read as text.
        bool negative = fAt + 1 < fInput.size() && fInput[fAt] == '-' && isDigit(fInput[fAt + 1]);
        if (negative) {
            ++fAt;
        }
        while (fAt < fInput.size() && isDigit(fInput[fAt])) {
            hasParameter = true;
            // The cap keeps a long string of digits from overflowing; the clamp below then brings
            // the value into the range of int.
            parameter = std::min<long long>(parameter * 10 + (fInput[fAt] - '0'), 1LL << 40);
            ++fAt;
        }
        // One space ends the control word and is not text. A second space would be shown.
        if (fAt < fInput.size() && fInput[fAt] == ' ') {
            ++fAt;
        }
        if (negative) {
            parameter = -parameter;
        }
        int value = static_cast<int>(std::clamp<long long>(parameter, INT32_MIN, INT32_MAX));
        // Handled ahead of everything else, because the raw bytes may contain braces and
        // backslashes. A length beyond the end of the input is cut to what is left.
        if (word == "bin") {
            // Binary data: skipped as one character, whatever its bytes are.
            std::size_t length = value > 0 ? static_cast<std::size_t>(value) : 0;
            fAt += std::min(length, fInput.size() - fAt);
            consumeSkipped();
            return;
        }
        if (consumeSkipped()) {
            return;
        }
        // The mark set by \* is used up by the next control word: in {\*\foo text} it turns the
        // group's destination to Skip, and the closing brace undoes that.
        bool ignorable = std::exchange(fIgnorable, false);
        if (ignorable) {
            // An ignorable destination: whatever it is, it is not text we show.
            fState.destination = Destination::Skip;
            return;
        }
        controlWord(word, hasParameter, value);
    }

    void controlSymbol(char c) {
        switch (c) {
        case '*':
            fIgnorable = true;
            return;
        case '\'':
            hexEscape();
            return;
        case '\r':
        case '\n':
            // A backslash at the end of a source line acts like \par.
            if (!consumeSkipped()) {
                endParagraph();
            }
            return;
        default:
            break;
        }
        if (consumeSkipped()) {
            return;
        }
        switch (c) {
        case '\\':
        case '{':
        case '}':
            text(static_cast<unsigned char>(c));
            return;
        case '~':
            text(0x00A0);
            return;
        case '_':
            // U+2011 is the non-breaking hyphen.
            text(0x2011);
            return;
        case '\t':
            text('\t');
            return;
        default:
            return; // \- (optional hyphen), \: (index entry), \| and others show nothing
        }
    }

    void hexEscape() {
        // With a digit missing or invalid nothing more is consumed, and the characters after the
        // quote are read as ordinary text.
        if (fAt + 1 >= fInput.size() || hexDigit(fInput[fAt]) < 0 ||
            hexDigit(fInput[fAt + 1]) < 0) {
            return;
        }
        auto byte =
            static_cast<unsigned char>(hexDigit(fInput[fAt]) * 16 + hexDigit(fInput[fAt + 1]));
        fAt += 2;
        if (consumeSkipped()) {
            return;
        }
        text(decodeByte(byte));
    }

    void controlWord(std::string_view word, bool hasParameter, int value) {
        // For switches such as bold: \b and \b1 turn it on, \b0 turns it off.
        bool on = !hasParameter || value != 0;
        CharFormat& chars = fState.chars;
        ParagraphFormat& paragraph = fState.paragraph;

        // Each helper returns true if the word was its own, so the chain below sees only
        // formatting, table and Unicode words.
        if (destinationWord(word)) {
            return;
        }
        if (documentWord(word, value)) {
            return;
        }
        if (specialCharacter(word)) {
            return;
        }
        if (word == "b") {
            chars.bold = on;
        } else if (word == "i") {
            chars.italic = on;
        } else if (word == "ulnone") {
            // Tested ahead of the prefix check below, which this word would pass as well and so
            // turn underlining on.
            chars.underline = false;
        } else if (word.starts_with("ul") && word != "ulc") {
            chars.underline = on;
        } else if (word == "strike" || word == "striked") {
            chars.strike = on;
        } else if (word == "super") {
            chars.vertical = on ? 1 : 0;
        } else if (word == "sub") {
            chars.vertical = on ? 2 : 0;
        } else if (word == "nosupersub") {
            chars.vertical = 0;
        } else if (word == "plain") {
            // Puts the font back to -1, the document's default, along with the standard size and
            // the automatic colours.
            chars = CharFormat();
        } else if (word == "fs") {
            // \fs48 means 24 pt. A missing, zero or negative size falls back to the default, and
            // larger ones are capped.
            chars.size = value > 0 ? std::min(value, 3276) : kDefaultFontSize;
        } else if (word == "f") {
            if (fState.destination == Destination::FontTable) {
                // Stores the pending name under the old number before the number changes, in case
                // no semicolon ended that entry.
                finishFontName();
                fFontEntry = value;
                // The lookup is made for its effect: it creates the entry even if no name follows.
                fFonts[value];
            } else {
                chars.font = value;
            }
        } else if (word == "fcharset") {
            if (fState.destination == Destination::FontTable && fFontEntry >= 0) {
                fFonts[fFontEntry].charset = value;
            }
        } else if (word == "cf") {
            // A negative index becomes 0, the automatic colour.
            chars.color = std::max(value, 0);
        } else if (word == "cb" || word == "highlight") {
            chars.background = std::max(value, 0);
        } else if (word == "v") {
            fState.hidden = on;
        } else if (word == "uc") {
            fState.unicodeSkip = std::clamp(value, 0, 16);
        } else if (word == "u") {
            unicodeCharacter(value);
        } else if (word == "red" || word == "green" || word == "blue") {
            colorComponent(word, value);
        } else if (word == "pard") {
            paragraph = ParagraphFormat();
        } else if (word == "ql" || word == "qc" || word == "qr" || word == "qj") {
            // The second letter is exactly the code that ParagraphFormat uses.
            paragraph.align = word[1];
        } else if (word == "li") {
            paragraph.leftIndent = value;
        } else if (word == "ri") {
            paragraph.rightIndent = value;
        } else if (word == "fi") {
            paragraph.firstIndent = value;
        } else if (word == "sb") {
            paragraph.spaceBefore = value;
        } else if (word == "sa") {
            paragraph.spaceAfter = value;
        }
        // Every other word changes nothing that is shown.
    }

    bool destinationWord(std::string_view word) {
        if (word == "fonttbl") {
            fState.destination = Destination::FontTable;
            // No entry is open until the first \f, and emit() drops characters that come before
            // it.
            fFontEntry = -1;
            fFontName.clear();
        } else if (word == "colortbl") {
            fState.destination = Destination::ColorTable;
            fPendingColor = Color();
        } else if (isSkippedDestination(word)) {
            fState.destination = Destination::Skip;
        } else {
            return false;
        }
        return true;
    }

    bool documentWord(std::string_view word, int value) {
        if (word == "ansi") {
            fCodePage = 1252;
        } else if (word == "mac") {
            fCodePage = 10000;
        } else if (word == "pc" || word == "pca") {
            fCodePage = 1252; // the DOS code pages are read as Windows-1252
        } else if (word == "ansicpg") {
            // The last of these words wins. decodeByte() treats only 10000 and 28591 specially and
            // reads other values as Windows-1252.
            fCodePage = value;
        } else if (word == "deff") {
            fDefaultFont = value;
        } else {
            return false;
        }
        return true;
    }

    bool specialCharacter(std::string_view word) {
        // Table cells become tabs, so that a row reads as one line of tabbed text, which \row then
        // ends as a paragraph.
        static const std::map<std::string_view, char32_t, std::less<>> kCharacters = {
            {"tab", '\t'},         {"cell", '\t'},      {"nestcell", '\t'},  {"emdash", 0x2014},
            {"endash", 0x2013},    {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
            {"bullet", 0x2022},    {"lquote", 0x2018},  {"rquote", 0x2019},  {"ldblquote", 0x201C},
            {"rdblquote", 0x201D}, {"zwj", 0x200D},     {"zwnj", 0x200C},    {"ltrmark", 0x200E},
            {"rtlmark", 0x200F},
        };
        if (word == "par" || word == "sect" || word == "page" || word == "row" ||
            word == "nestrow") {
            endParagraph();
            return true;
        }
        if (word == "line" || word == "softline") {
            lineBreak();
            return true;
        }
        auto found = kCharacters.find(word);
        if (found == kCharacters.end()) {
            return false;
        }
        text(found->second);
        return true;
    }

    // --- Characters ---

    // True when the character just read stands in for the preceding \uN and is dropped.
    bool consumeSkipped() {
        if (fSkipLeft == 0) {
            return false;
        }
        --fSkipLeft;
        return true;
    }

    void unicodeCharacter(int value) {
        auto unit = static_cast<char16_t>(value < 0 ? value + 65536 : value);
        fSkipLeft = fState.unicodeSkip;
        // A high surrogate waits for its low half. If another high one comes first, a replacement
        // character is emitted for the one given up.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (fHighSurrogate != 0) {
                emit(0xFFFD);
            }
            fHighSurrogate = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (fHighSurrogate != 0) {
                char32_t c = 0x10000 + ((fHighSurrogate - 0xD800) << 10) + (unit - 0xDC00);
                // Cleared before text(), which would otherwise take the surrogate for an unpaired
                // one and put U+FFFD in front of the character.
                fHighSurrogate = 0;
                text(c);
            } else {
                text(0xFFFD);
            }
            return;
        }
        text(unit);
    }

    char32_t decodeByte(unsigned char byte) const {
        if (byte < 0x80) {
            return byte;
        }
        // Without a font of its own, text is decoded by the document's default font.
        int font = fState.chars.font >= 0 ? fState.chars.font : fDefaultFont;
        auto entry = fFonts.find(font);
        bool mac =
            fCodePage == 10000 || (entry != fFonts.end() && entry->second.charset == kMacCharset);
        if (mac) {
            // Either the document's code page or the font's charset selects Mac OS Roman, so one
            // font can differ from the rest of the document.
            return macRomanHigh()[byte - 0x80];
        }
        if (entry != fFonts.end() && entry->second.charset == kSymbolCharset && byte == 0xB7) {
            return 0x2022; // the bullet of Word's lists, in the Symbol font
        }
        if (fCodePage != 28591 && byte < 0xA0) {
            // Byte 0x93, for example, is entry 0x13 and gives U+201C, the left double quotation
            // mark.
            return kWindows1252High[byte - 0x80];
        }
        // From 0xA0 up the byte is its own code point: 0xE9 is U+00E9.
        return byte;
    }

    // One character of the current destination.
    void text(char32_t c) {
        // A waiting high surrogate that meets any other character was never completed, so U+FFFD
        // goes out first in its place.
        if (fHighSurrogate != 0 && !(c >= 0xDC00 && c <= 0xDFFF)) {
            fHighSurrogate = 0;
            emit(0xFFFD);
        }
        emit(c);
    }

    void emit(char32_t c) {
        switch (fState.destination) {
        case Destination::Text:
            if (!fState.hidden) {
                showCharacter(c);
            }
            return;
        case Destination::FontTable:
            // A semicolon ends the entry. Other characters extend the name until it has reached
            // 256 bytes; the rest is dropped.
            if (c == ';') {
                finishFontName();
            } else if (fFontEntry >= 0 && fFontName.size() < 256) {
                appendUtf8(fFontName, c);
            }
            return;
        case Destination::ColorTable:
            if (c == ';') {
                // Each semicolon adds an entry, even an empty one. In
                // {\colortbl;\red255\green0\blue0;} the first semicolon makes entry 0 automatic,
                // and red becomes entry 1, as \cf1 expects.
                fColors.push_back(fPendingColor);
                fPendingColor = Color();
            }
            return;
        case Destination::Skip:
            return;
        }
    }

    void showCharacter(char32_t c) {
        if ((c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) {
            return; // control characters and stray surrogates show nothing
        }
        // Asked for only after the filter above, so a character that shows nothing opens no run.
        std::string& html = currentRun().html;
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        default:
            appendUtf8(html, c);
        }
    }

    void lineBreak() {
        if (fState.destination == Destination::Text && !fState.hidden) {
            // The break is stored in the run, so a paragraph holding only a line break does not
            // count as empty.
            currentRun().html += "<br />";
        }
    }

    // --- Tables ---

    void finishFontName() {
        if (fFontEntry >= 0 && !fFontName.empty()) {
            std::string& name = fFonts[fFontEntry].name;
            // The first name given for a font number stays; later ones are ignored.
            if (name.empty()) {
                name = cssFontName(fFontName);
            }
        }
        // Cleared even if nothing was stored, so that leftover characters do not start the next
        // name.
        fFontName.clear();
    }

    void colorComponent(std::string_view word, int value) {
        if (fState.destination != Destination::ColorTable) {
            return;
        }
        auto component = static_cast<unsigned>(std::clamp(value, 0, 255));
        // Any component makes the colour explicit, even a zero: \red0\green0\blue0 is black, not
        // automatic.
        fPendingColor.automatic = false;
        (word == "red"     ? fPendingColor.red
         : word == "green" ? fPendingColor.green
                           : fPendingColor.blue) = component;
    }

    // --- Output ---

    Run& currentRun() {
        // Only the last run is compared, so plain, bold and plain text again make three runs and
        // the order is kept.
        if (fRuns.empty() || !(fRuns.back().format == fState.chars)) {
            fRuns.push_back(Run{fState.chars, {}});
        }
        return fRuns.back();
    }

    bool paragraphIsEmpty() const {
        // Also true if there are no runs at all.
        return std::all_of(fRuns.begin(), fRuns.end(), [](const Run& r) { return r.html.empty(); });
    }

    void endParagraph() {
        // Inside a table, a skipped group or hidden text a paragraph end writes nothing, and the
        // gathered runs stay for the next one.
        if (fState.destination != Destination::Text || fState.hidden) {
            return;
        }
        // The paragraph's format is the one in force at its end and applies to all of it, even if
        // it was set halfway through.
        const ParagraphFormat& p = fState.paragraph;
        fBody += "<p";
        if (p.align == 'c') {
            fBody += " align=\"center\"";
        } else if (p.align == 'r') {
            fBody += " align=\"right\"";
        } else if (p.align == 'j') {
            fBody += " align=\"justify\"";
        }
        fBody += " style=\"margin-top:" + std::to_string(pixels(p.spaceBefore)) +
                 "px; margin-bottom:" + std::to_string(pixels(p.spaceAfter)) +
                 "px; margin-left:" + std::to_string(pixels(p.leftIndent)) +
                 "px; margin-right:" + std::to_string(pixels(p.rightIndent)) + "px;";
        if (p.firstIndent != 0) {
            fBody += " text-indent:" + std::to_string(pixels(p.firstIndent)) + "px;";
        }
        // An empty paragraph in the form Qt writes it, or Qt would read a line break into it.
        bool empty = paragraphIsEmpty();
        fBody += empty ? " -qt-paragraph-type:empty; white-space:pre-wrap;\"><br />"
                       : " white-space:pre-wrap;\">";
        for (const Run& run : fRuns) {
            if (run.html.empty()) {
                continue;
            }
            std::string style = spanStyle(run.format);
            if (style.empty()) {
                fBody += run.html;
            } else {
                fBody += "<span style=\"" + style + "\">" + run.html + "</span>";
            }
        }
        fBody += "</p>\n";
        // Only the text is cleared; the formats in fState carry on into the next paragraph.
        fRuns.clear();
    }

    std::string hexColor(int index) const {
        // The automatic colour, an index outside the table and an entry without components all
        // give an empty string, and spanStyle() then writes no colour.
        if (index <= 0 || static_cast<std::size_t>(index) >= fColors.size() ||
            fColors[static_cast<std::size_t>(index)].automatic) {
            return {};
        }
        const Color& color = fColors[static_cast<std::size_t>(index)];
        char text[8];
        // The sign, six digits and the terminator fill the eight bytes exactly; colorComponent()
        // keeps each value within two digits.
        std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
        return text;
    }

    std::string fontName(int font) const {
        auto entry = fFonts.find(font);
        return entry == fFonts.end() ? std::string() : entry->second.name;
    }

    // Writes only what differs from the defaults that document() puts on the body, so ordinary
    // text gets an empty style and no span.
    std::string spanStyle(const CharFormat& f) const {
        std::string style;
        if (f.font >= 0 && f.font != fDefaultFont) {
            std::string name = fontName(f.font);
            if (!name.empty()) {
                style += "font-family:'" + name + "'; ";
            }
        }
        if (f.size != kDefaultFontSize) {
            style += "font-size:" + pointSize(f.size) + "; ";
        }
        if (f.bold) {
            style += "font-weight:700; ";
        }
        if (f.italic) {
            style += "font-style:italic; ";
        }
        if (f.underline || f.strike) {
            style += "text-decoration:";
            // Each value brings its own leading space, so both can stand in the one property.
            style += f.underline ? " underline" : "";
            style += f.strike ? " line-through" : "";
            style += "; ";
        }
        if (f.vertical != 0) {
            style += f.vertical == 1 ? "vertical-align:super; " : "vertical-align:sub; ";
        }
        if (std::string color = hexColor(f.color); !color.empty()) {
            style += "color:" + color + "; ";
        }
        if (std::string color = hexColor(f.background); !color.empty()) {
            style += "background-color:" + color + "; ";
        }
        if (!style.empty()) {
            // Each piece ends in a space; the last one is removed.
            style.pop_back();
        }
        return style;
    }

    std::string document() const {
        std::string html = "<!DOCTYPE html>\n<html><head><meta name=\"qrichtext\" content=\"1\" />"
                           "<meta charset=\"utf-8\" /></head><body style=\"";
        // Looked up at the end, when the font table has been read.
        std::string font = fontName(fDefaultFont);
        if (!font.empty()) {
            html += "font-family:'" + font + "'; ";
        }
        html += "font-size:" + pointSize(kDefaultFontSize) + ";\">\n";
        html += fBody;
        html += "</body></html>\n";
        return html;
    }

    const std::string_view fInput;
    std::size_t fAt = 0;
    bool fFinished = false;

    // The state of the innermost group. fStack holds what to restore as groups close, and its size
    // is the depth.
    GroupState fState;
    std::vector<GroupState> fStack;
    // Open groups beyond kMaxDepth, for which no state was saved.
    std::size_t fOverflow = 0;
    bool fIgnorable = false;
    int fSkipLeft = 0;
    // A first half of a surrogate pair waiting for its second; 0 if there is none.
    char16_t fHighSurrogate = 0;

    int fCodePage = 1252;
    int fDefaultFont = -1;
    std::map<int, Font> fFonts;
    int fFontEntry = -1;
    std::string fFontName;
    std::vector<Color> fColors;
    Color fPendingColor;

    // The paragraph being gathered; fBody holds the finished ones.
    std::vector<Run> fRuns;
    std::string fBody;
};

} // namespace

// Gives nothing for text that does not begin as RTF, leading whitespace aside. Behind that check
// the input need not be well formed for a result to be returned.
std::optional<std::string> ConvertRTFToHTML(std::string_view rtf) {
    std::size_t start = 0;
    while (start < rtf.size() &&
           (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n')) {
        ++start;
    }
    if (rtf.substr(start, 5) != "{\\rtf") {
        return std::nullopt;
    }
    // Starting at the brace makes the first step open the document's own group, whose closing ends
    // the conversion.
    return Converter(rtf).convert(start);
}

} // namespace Platform::AppKit
