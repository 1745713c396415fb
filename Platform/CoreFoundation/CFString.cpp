/*
 * Strings are kept as UTF-16 units in fChars, and most of the work is conversion at the edges:
 * bytes come in through decodeBytes and go out through encodeChars, which know the same four
 * encodings. Formatting runs in UTF-8: parseDirective and appendDirective take turns on one shared
 * argument list, and the finished text is decoded back to UTF-16. Calls that change a string pass
 * through mutableString first, and those that take an index or range pass through checkedRange.
 * Constant strings live in one locked table that is never freed.
 */
#include <CoreFoundation/CFString.h>

#include "Internal/CFStringImpl.h"
#include "Internal/MacRoman.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>

namespace CF {

// Appends to out instead of replacing it. On false, out keeps whatever was decoded before the bad
// byte, so a caller that retries in another encoding has to clear it first.
bool decodeUtf8(std::string_view utf8, std::u16string& out) {
    out.reserve(out.size() + utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        unsigned char lead = *p++;
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        int extra;
        char32_t cp;
        char32_t minimum;
        // The lead byte gives the number of continuation bytes, the first payload bits and the
        // smallest value that length may carry. For C3 A9, extra is 1 and cp starts as 3; the loop
        // below makes it (3 << 6) | 0x29 = 0xE9, which is above the minimum of 0x80.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // Tested before any continuation byte is read, so a sequence cut off by the end of the
        // input fails without reading past it.
        if (end - p < extra) {
            return false;
        }
        for (int i = 0; i < extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        p += extra;
        // Refuses overlong forms (C0 80 decodes to 0, below its minimum of 0x80), values past
        // U+10FFFF, and surrogates written as three bytes.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        if (cp >= 0x10000) {
            // Above U+FFFF the value becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
            // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return true;
}

namespace {

// Checks nothing: the caller must pass a code point up to U+10FFFF that is not a surrogate. U+20AC
// takes the three-byte branch and comes out as E2 82 AC.
void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A surrogate without its partner has no UTF-8 form. Strict mode returns false there, with the
// text before it already in out; lossy mode writes U+FFFD in its place and carries on.
bool encodeUtf8Impl(std::u16string_view chars, std::string& out, bool lossy) {
    out.reserve(out.size() + chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t cp = chars[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips
            // the low half, which would otherwise be seen as a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (!lossy) {
                return false;
            }
            cp = 0xFFFD;
        }
        appendCodePoint(out, cp);
    }
    return true;
}

} // namespace

bool encodeUtf8(std::u16string_view chars, std::string& out) {
    return encodeUtf8Impl(chars, out, false);
}

// The result of the encoder can be ignored because lossy mode has no failing path.
std::string toUtf8(std::u16string_view chars) {
    std::string out;
    encodeUtf8Impl(chars, out, true);
    return out;
}

// Gives null when the bytes are not valid UTF-8; the UTF-16 overload below has no such case, since
// it takes the units as they are.
CFStringRef makeString(std::string_view utf8) {
    std::u16string chars;
    if (!decodeUtf8(utf8, chars)) {
        return nullptr;
    }
    return new __CFString(std::move(chars), false);
}

CFStringRef makeString(std::u16string chars, bool isMutable) {
    return new __CFString(std::move(chars), isMutable);
}

// Returns the string's own storage, not a copy, so the reference is good only while the string is
// alive and unchanged.
const std::u16string& chars(CFStringRef string, const char* function) {
    return cast<__CFString>(string, function)->fChars;
}

std::string utf8(CFStringRef string) {
    return toUtf8(chars(string, "CFString"));
}

} // namespace CF

std::string __CFString::describe() const {
    return CF::toUtf8(fChars);
}

namespace {

// Each call that changes a string comes through here. That is what lets CFStringCreateCopy give
// several owners the same immutable object.
__CFString* mutableString(CFMutableStringRef string, const char* function) {
    __CFString* str = CF::cast<__CFString>(string, function);
    if (!str->fMutable) {
        CF::fatal(function, "changing an immutable string");
    }
    return str;
}

// Decodes bytes in one of the supported encodings; false when they are not valid in it.
bool decodeBytes(const char* bytes, std::size_t length, CFStringEncoding encoding,
                 std::u16string& out) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return CF::decodeUtf8(std::string_view(bytes, length), out);
    case kCFStringEncodingMacRoman:
        for (std::size_t i = 0; i < length; ++i) {
            out.push_back(CF::macRomanToUnicode(static_cast<std::uint8_t>(bytes[i])));
        }
        return true;
    case kCFStringEncodingASCII:
        for (std::size_t i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
                return false;
            }
            out.push_back(static_cast<char16_t>(bytes[i]));
        }
        return true;
    case kCFStringEncodingISOLatin1:
        for (std::size_t i = 0; i < length; ++i) {
            // Latin-1 byte values equal the code points. Without the unsigned cast, a signed char
            // would turn E9 into 0xFFE9.
            out.push_back(static_cast<unsigned char>(bytes[i]));
        }
        return true;
    // An unsupported encoding looks the same to the caller as invalid bytes, so the create
    // functions answer both with null.
    default:
        return false;
    }
}

// Encodes one UTF-16 unit (or, for UTF-8, one character) into out; false when the
// encoding lacks it.
bool encodeChars(std::u16string_view chars, CFStringEncoding encoding, std::string& out) {
    // chars can also be a whole string, as CFStringGetCString passes it. After a false, out may
    // hold the units that came before the one that failed.
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return CF::encodeUtf8(chars, out);
    case kCFStringEncodingMacRoman:
        for (char16_t ch : chars) {
            std::uint8_t byte;
            if (!CF::unicodeToMacRoman(ch, byte)) {
                return false;
            }
            out.push_back(static_cast<char>(byte));
        }
        return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1: {
        // In both encodings the byte equals the unit, so only the limit differs: U+00E9 fits under
        // 0x100 but not under 0x80.
        char16_t limit = encoding == kCFStringEncodingASCII ? 0x80 : 0x100;
        for (char16_t ch : chars) {
            if (ch >= limit) {
                return false;
            }
            out.push_back(static_cast<char>(ch));
        }
        return true;
    }
    default:
        return false;
    }
}

bool isSupportedEncoding(CFStringEncoding encoding) {
    return encoding == kCFStringEncodingUTF8 || encoding == kCFStringEncodingMacRoman ||
           encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingISOLatin1;
}

// Counts UTF-16 units. An empty range right at the end passes: location 5 and length 0 in a string
// of 5. With length 1 the same location fails, which is how a single index is checked.
CFRange checkedRange(const std::u16string& chars, CFRange range, const char* function) {
    if (range.location < 0 || range.length < 0 ||
        range.location + range.length > static_cast<CFIndex>(chars.size())) {
        CF::fatal(function, "range out of bounds");
    }
    return range;
}

} // namespace

CFTypeID CFStringGetTypeID() {
    return CF::kStringTypeID;
}

// Equal text gives the same object on each call. The lock is held from the lookup to the
// insertion, so two threads asking for new text at once cannot make two objects for it.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
    // Leaked on purpose: constants outlive every static destructor.
    static std::mutex* sLock = new std::mutex;
    static auto* sTable = new std::map<std::string, CFStringRef, std::less<>>;
    std::lock_guard<std::mutex> guard(*sLock);
    // The table's transparent comparator allows a lookup by view, so a hit builds no std::string.
    auto found = sTable->find(std::string_view(cStr));
    if (found != sTable->end()) {
        return found->second;
    }
    std::u16string chars;
    if (!CF::decodeUtf8(cStr, chars)) {
        // The failed UTF-8 pass may have left a decoded beginning in chars; without the clear, it
        // would appear twice.
        chars.clear();
        decodeBytes(cStr, std::strlen(cStr), kCFStringEncodingMacRoman, chars);
    }
    CFStringRef made = new __CFString(std::move(chars), cStr);
    sTable->emplace(cStr, made);
    return made;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) {
        return nullptr;
    }
    std::u16string chars;
    if (!decodeBytes(cStr, std::strlen(cStr), encoding, chars)) {
        return nullptr;
    }
    return CF::makeString(std::move(chars));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
    // A null pointer is fine with a count of 0 and makes an empty string. A negative count has to
    // be refused before the cast below, which would turn it into a huge size.
    if ((bytes == nullptr && numBytes != 0) || numBytes < 0) {
        return nullptr;
    }
    std::u16string chars;
    if (!decodeBytes(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes),
                     encoding, chars)) {
        return nullptr;
    }
    return CF::makeString(std::move(chars));
}

// Takes the units unchecked, unpaired surrogates included, so a string made here can later fail to
// encode as UTF-8.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if ((chars == nullptr && numChars != 0) || numChars < 0) {
        return nullptr;
    }
    return CF::makeString(std::u16string(reinterpret_cast<const char16_t*>(chars),
                                         static_cast<std::size_t>(numChars)));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    const __CFString* str = CF::cast<__CFString>(theString, "CFStringCreateCopy");
    // An immutable string is shared and only retained; a mutable one is copied, so later edits to
    // it do not show in the result. Either way the caller has a reference to release.
    if (!str->fMutable) {
        CFRetain(theString);
        return theString;
    }
    return CF::makeString(str->fChars);
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
    const auto& chars = CF::chars(str, "CFStringCreateWithSubstring");
    checkedRange(chars, range, "CFStringCreateWithSubstring");
    // The cut is made by units, so a range can split a surrogate pair.
    return CF::makeString(chars.substr(static_cast<std::size_t>(range.location),
                                       static_cast<std::size_t>(range.length)));
}

namespace {

// One conversion of a printf-style format, re-assembled for snprintf.
struct Directive {
    std::string flags;
    // -1 stands for not given. It has to differ from 0, because %.0f and %f print differently.
    int width = -1;
    int precision = -1;
    std::string length;
    char conversion = 0;

    // Width and precision are written as digits even when they came from a *, so snprintf needs
    // just the value: %-*d with 5 becomes %-5d. The caller supplies the length so that it matches
    // the type it read from the list, as when q turns into ll.
    std::string spec(const char* lengthOverride) const {
        std::string s = "%";
        s += flags;
        if (width >= 0) {
            s += std::to_string(width);
        }
        if (precision >= 0) {
            s += '.';
            s += std::to_string(precision);
        }
        s += lengthOverride;
        s += conversion;
        return s;
    }
};

// T must match the length and conversion in spec, because snprintf cannot check it. A failed
// conversion appends nothing.
template <typename T> void appendPrintf(std::string& out, const std::string& spec, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) {
        return;
    }
    // n leaves out the closing NUL, so a result of exactly 128 bytes does not fit the small buffer
    // and is printed again into one of n + 1 bytes.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

void pad(std::string& out, const std::string& text, const Directive& d) {
    std::size_t width = d.width < 0 ? 0 : static_cast<std::size_t>(d.width);
    bool left = d.flags.find('-') != std::string::npos;
    // Width counts characters, as the platform counts UTF-16 units; count UTF-8 lead bytes.
    std::size_t length = 0;
    for (unsigned char c : text) {
        // An accented letter stored as C3 A9 counts once, on C3, so a width of 5 adds four spaces
        // where counting bytes would add three.
        length += (c & 0xC0) != 0x80;
    }
    std::string padding = length < width ? std::string(width - length, ' ') : std::string();
    out += left ? text + padding : padding + text;
}

// Each branch must read the type the caller passed, or later arguments would be read from the
// wrong place. args is a reference so that each read moves on the one list the whole format
// shares.
void appendSigned(std::string& out, const Directive& d, va_list& args) {
    const std::string& l = d.length;
    if (l == "l") {
        appendPrintf(out, d.spec("l"), va_arg(args, long));
    } else if (l == "ll" || l == "q") {
        appendPrintf(out, d.spec("ll"), va_arg(args, long long));
    } else if (l == "z" || l == "t") {
        appendPrintf(out, d.spec("l"), static_cast<long>(va_arg(args, std::ptrdiff_t)));
    } else if (l == "j") {
        appendPrintf(out, d.spec("j"), va_arg(args, intmax_t));
    } else if (l == "hh") {
        // A char arrives promoted to int. Narrowing it first keeps only its own byte: 300 with
        // %hhd prints 44.
        appendPrintf(out, d.spec(""),
                     static_cast<int>(static_cast<signed char>(va_arg(args, int))));
    } else if (l == "h") {
        appendPrintf(out, d.spec(""), static_cast<int>(static_cast<short>(va_arg(args, int))));
    } else {
        appendPrintf(out, d.spec(""), va_arg(args, int));
    }
}

// The unsigned twin of appendSigned, also used for hex and octal. Narrowing matters for promoted
// negatives: -1 prints as 255 with %hhu and as 65535 with %hu.
void appendUnsigned(std::string& out, const Directive& d, va_list& args) {
    const std::string& l = d.length;
    if (l == "l") {
        appendPrintf(out, d.spec("l"), va_arg(args, unsigned long));
    } else if (l == "ll" || l == "q") {
        appendPrintf(out, d.spec("ll"), va_arg(args, unsigned long long));
    } else if (l == "z" || l == "t") {
        appendPrintf(out, d.spec("l"), static_cast<unsigned long>(va_arg(args, std::size_t)));
    } else if (l == "j") {
        appendPrintf(out, d.spec("j"), va_arg(args, uintmax_t));
    } else if (l == "hh") {
        appendPrintf(out, d.spec(""),
                     static_cast<unsigned>(static_cast<unsigned char>(va_arg(args, unsigned))));
    } else if (l == "h") {
        appendPrintf(out, d.spec(""),
                     static_cast<unsigned>(static_cast<unsigned short>(va_arg(args, unsigned))));
    } else {
        appendPrintf(out, d.spec(""), va_arg(args, unsigned));
    }
}

// UTF-8 text cut after at most precision characters, never inside one.
std::string limited(std::string text, int precision) {
    if (precision < 0) {
        return text;
    }
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The count rises only on lead bytes, so the cut falls where the first character over the
        // limit starts. With precision 2, an n, a two-byte letter and an exclamation mark are cut
        // at byte 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 &&
            characters++ == static_cast<std::size_t>(precision)) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// The bytes of a C string argument as UTF-8: kept when they already are, otherwise taken
// as Mac OS Roman, the platform's encoding for C strings. Decided per argument, so that
// the rest of the text is never re-read in another encoding.
std::string cStringText(const char* bytes, std::size_t length) {
    std::string text(bytes, length);
    std::u16string chars;
    if (CF::decodeUtf8(text, chars)) {
        return text;
    }
    chars.clear();
    decodeBytes(bytes, length, kCFStringEncodingMacRoman, chars);
    return CF::toUtf8(chars);
}

void appendCString(std::string& out, const Directive& d, const char* s) {
    if (s == nullptr) {
        s = "(null)";
    }
    // A precision bounds how many bytes may be read: the array need not end in a NUL.
    std::size_t length =
        d.precision < 0 ? std::strlen(s) : ::strnlen(s, static_cast<std::size_t>(d.precision));
    pad(out, cStringText(s, length), d);
}

// Prints any object through its describe(), which for a string is its own text. Precision counts
// characters here, while in appendCString it counts bytes.
void appendObject(std::string& out, const Directive& d, CFTypeRef object) {
    std::string text;
    if (object == nullptr) {
        text = "(null)";
    } else {
        text = CF::object(object, "CFStringCreateWithFormat")->describe();
    }
    pad(out, limited(std::move(text), d.precision), d);
}

// Each case takes from args exactly what the directive stands for, so the next directive finds its
// own argument.
void appendDirective(std::string& out, const Directive& d, va_list& args) {
    switch (d.conversion) {
    case 'd':
    case 'i':
        appendSigned(out, d, args);
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        appendUnsigned(out, d, args);
        break;
    case 'c': {
        // A lone byte of 0x80 or above is never valid UTF-8, so cStringText reads it as Mac OS
        // Roman.
        char c = static_cast<char>(va_arg(args, int));
        pad(out, cStringText(&c, 1), d);
        break;
    }
    case 'C': {
        // One UTF-16 unit only; half of a surrogate pair prints as U+FFFD.
        char16_t ch = static_cast<char16_t>(va_arg(args, unsigned));
        pad(out, CF::toUtf8(std::u16string_view(&ch, 1)), d);
        break;
    }
    case 's':
        appendCString(out, d, va_arg(args, const char*));
        break;
    case 'S': {
        const auto* s = va_arg(args, const char16_t*);
        // Reads units up to the first zero unit, so the array has to be terminated even when a
        // precision is given.
        std::u16string_view view = s == nullptr ? u"(null)" : std::u16string_view(s);
        pad(out, limited(CF::toUtf8(view), d.precision), d);
        break;
    }
    case 'p':
        appendPrintf(out, d.spec(""), va_arg(args, void*));
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        // long double is passed differently from double, so the length decides which one is read.
        // A float argument has already been promoted to double.
        if (d.length == "L") {
            appendPrintf(out, d.spec("L"), va_arg(args, long double));
        } else {
            appendPrintf(out, d.spec(""), va_arg(args, double));
        }
        break;
    case '@':
        appendObject(out, d, va_arg(args, CFTypeRef));
        break;
    // The pointer is still taken off the list, so the directives after it stay in step.
    case 'n':
        // Never writes through the argument: a format must not change memory.
        (void)va_arg(args, void*);
        break;
    // An unknown conversion, or a format that ends inside a directive and leaves conversion at 0,
    // prints nothing and takes no argument.
    default:
        break;
    }
}

// Reads one directive after its '%'; returns the position after it.
std::size_t parseDirective(const std::string& fmt, std::size_t i, Directive& d, va_list& args) {
    // The parts are read in their fixed printf order: flags, width, precision, length, conversion.
    // A * takes its int from args at once, ahead of the value itself, which is the order the
    // caller passed them in.
    while (i < fmt.size() && std::strchr("-+ #0'", fmt[i]) != nullptr) {
        d.flags += fmt[i++];
    }
    if (i < fmt.size() && fmt[i] == '*') {
        d.width = va_arg(args, int);
        // A negative * width means left-aligned: -8 becomes the - flag and a width of 8.
        if (d.width < 0) {
            d.flags += '-';
            d.width = -d.width;
        }
        ++i;
    } else {
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            // The first digit starts from 0 rather than from the -1 that marks no width. The cap
            // on the next line keeps the multiplication within int however many digits follow.
            d.width = (d.width < 0 ? 0 : d.width) * 10 + (fmt[i++] - '0');
            d.width = std::min(d.width, 100000);
        }
    }
    if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        // A dot without digits means precision 0, not a missing one.
        d.precision = 0;
        if (i < fmt.size() && fmt[i] == '*') {
            d.precision = va_arg(args, int);
            // A negative * precision counts as not given.
            d.precision = d.precision < 0 ? -1 : d.precision;
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                d.precision = d.precision * 10 + (fmt[i++] - '0');
                d.precision = std::min(d.precision, 100000);
            }
        }
    }
    // Letters are gathered into a string, so hh and ll arrive whole for the comparisons in
    // appendSigned and appendUnsigned.
    while (i < fmt.size() && std::strchr("hlqLzjt", fmt[i]) != nullptr) {
        d.length += fmt[i++];
    }
    if (i < fmt.size()) {
        d.conversion = fmt[i++];
    }
    return i;
}

// Plain bytes can be copied one at a time because in UTF-8 the byte for % never occurs inside a
// longer character.
std::string formatText(CFStringRef format, va_list& args) {
    std::string fmt = CF::utf8(format);
    std::string out;
    std::size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        // A doubled % is settled here and takes no argument; only a real directive reaches the
        // parser.
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        Directive d;
        i = parseDirective(fmt, i, d, args);
        appendDirective(out, d, args);
    }
    return out;
}

} // namespace

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFTypeRef formatOptions,
                                     CFStringRef format, ...) {
    va_list args;
    va_start(args, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, args);
    va_end(args);
    return result;
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFTypeRef, CFStringRef format,
                                                 va_list arguments) {
    // The copy leaves the caller's list untouched. It is also a true va_list object: where va_list
    // is an array type, the parameter is only a pointer and could not bind to the va_list& that
    // the helpers take.
    va_list args;
    va_copy(args, arguments);
    std::string text = formatText(format, args);
    va_end(args);
    std::u16string chars;
    if (!CF::decodeUtf8(text, chars)) {
        // Every piece is UTF-8 by now; keep a value should one not be.
        chars.clear();
        decodeBytes(text.data(), text.size(), kCFStringEncodingMacRoman, chars);
    }
    return CF::makeString(std::move(chars));
}

// Counts UTF-16 units, so a character above U+FFFF counts as 2.
CFIndex CFStringGetLength(CFStringRef theString) {
    return static_cast<CFIndex>(CF::chars(theString, "CFStringGetLength").size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    const auto& chars = CF::chars(theString, "CFStringGetCharacterAtIndex");
    checkedRange(chars, CFRangeMake(idx, 1), "CFStringGetCharacterAtIndex");
    return chars[static_cast<std::size_t>(idx)];
}

// buffer must have room for range.length units; no terminator is written.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    const auto& chars = CF::chars(theString, "CFStringGetCharacters");
    checkedRange(chars, range, "CFStringGetCharacters");
    std::copy_n(chars.begin() + range.location, range.length, buffer);
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    const auto& chars = CF::chars(theString, "CFStringGetCString");
    if (buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    std::string bytes;
    // All or nothing: text of 5 bytes needs a bufferSize of 6 for the NUL. If it does not fit or
    // cannot be encoded, the buffer becomes an empty string rather than a cut one.
    if (!encodeChars(chars, encoding, bytes) ||
        static_cast<CFIndex>(bytes.size()) + 1 > bufferSize) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    const __CFString* str = CF::cast<__CFString>(theString, "CFStringGetCStringPtr");
    if (str->fLiteral == nullptr || !isSupportedEncoding(encoding)) {
        return nullptr;
    }
    // Bytes below 0x80 mean the same in all four encodings, so a pure ASCII literal can be
    // returned for whichever was asked. One higher byte gives null, and the caller has to copy
    // with CFStringGetCString.
    for (const char* p = str->fLiteral; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return nullptr;
        }
    }
    return str->fLiteral;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    // Three bytes per unit are enough for UTF-8: a single unit needs at most 3, and a surrogate
    // pair needs 4 for its two units. The closing NUL is not included.
    return encoding == kCFStringEncodingUTF8 ? length * 3 : length;
}

// Returns how many units were converted and stores the byte count in usedBufLen. A null buffer
// only measures, and maxBufLen is then ignored. The loop may stop early, so a caller can go on
// from range.location plus the result.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen) {
    const auto& chars = CF::chars(theString, "CFStringGetBytes");
    checkedRange(chars, range, "CFStringGetBytes");
    CFIndex converted = 0;
    CFIndex used = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        std::size_t take = 1;
        char16_t ch = chars[static_cast<std::size_t>(i)];
        // Looks for the partner only inside the range, so a high half at its end is converted
        // alone, which UTF-8 refuses.
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < range.location + range.length) {
            char16_t next = chars[static_cast<std::size_t>(i + 1)];
            take = next >= 0xDC00 && next <= 0xDFFF ? 2 : 1; // a pair converts as one
        }
        std::string bytes;
        if (!encodeChars(std::u16string_view(chars).substr(static_cast<std::size_t>(i), take),
                         encoding, bytes)) {
            // With no loss byte the conversion ends before this character. Otherwise one loss byte
            // stands for all its units: a letter and an emoji in ASCII use 2 bytes and count as 3
            // units.
            if (lossByte == 0) {
                break;
            }
            bytes.assign(1, static_cast<char>(lossByte));
        }
        // Tested for the whole character, so a multi-byte one is never split at the end of the
        // buffer.
        if (buffer != nullptr && used + static_cast<CFIndex>(bytes.size()) > maxBufLen) {
            break;
        }
        if (buffer != nullptr) {
            std::memcpy(buffer + used, bytes.data(), bytes.size());
        }
        used += static_cast<CFIndex>(bytes.size());
        converted += static_cast<CFIndex>(take);
        // The loop adds one itself; this adds the second unit of a pair.
        i += static_cast<CFIndex>(take) - 1;
    }
    if (usedBufLen != nullptr) {
        *usedBufLen = used;
    }
    return converted;
}

namespace {

// ASCII is folded by hand and does not depend on the locale; the rest goes through towlower, which
// does. One unit always gives one unit, so folding never changes a length.
char16_t foldCase(char16_t ch) {
    if (ch < 0x80) {
        return (ch >= 'A' && ch <= 'Z') ? static_cast<char16_t>(ch + 32) : ch;
    }
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(ch)));
}

bool isDigit(char16_t ch) {
    return ch >= '0' && ch <= '9';
}

// Compares two runs of digits by their value.
int compareNumbers(const std::u16string& a, std::size_t& i, const std::u16string& b,
                   std::size_t& j) {
    // Leading zeros carry no value, so 007 equals 7. A run of only zeros ends up with no digits
    // left, which is less than any other number.
    while (i < a.size() && a[i] == '0') {
        ++i;
    }
    while (j < b.size() && b[j] == '0') {
        ++j;
    }
    std::size_t startA = i;
    std::size_t startB = j;
    while (i < a.size() && isDigit(a[i])) {
        ++i;
    }
    while (j < b.size() && isDigit(b[j])) {
        ++j;
    }
    // Without leading zeros, more digits means a larger number, and at equal length the first
    // difference decides. Nothing is converted to an integer, so runs of any length compare
    // without overflow.
    if (i - startA != j - startB) {
        return i - startA < j - startB ? -1 : 1;
    }
    for (std::size_t k = 0; k < i - startA; ++k) {
        if (a[startA + k] != b[startB + k]) {
            return a[startA + k] < b[startB + k] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    const auto& a = CF::chars(theString1, "CFStringCompare");
    const auto& b = CF::chars(theString2, "CFStringCompare");
    bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
    bool numeric = (compareOptions & kCFCompareNumerically) != 0;
    // Two indices are needed because equal numbers can differ in length: with the numeric option,
    // a007b and a7b match and leave i and j at different places.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (numeric && isDigit(a[i]) && isDigit(b[j])) {
            // On a tie both indices already stand after their digits, so the loop goes on without
            // the step at its end.
            int order = compareNumbers(a, i, b, j);
            if (order != 0) {
                return order;
            }
            continue;
        }
        char16_t x = fold ? foldCase(a[i]) : a[i];
        char16_t y = fold ? foldCase(b[j]) : b[j];
        // Order follows the unit values, not a language's alphabet: without folding, Z sorts
        // before a.
        if (x != y) {
            return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
        }
        ++i, ++j;
    }
    // One string has run out with no difference found, so the one with units left is greater: abc
    // after ab.
    if (i < a.size()) {
        return kCFCompareGreaterThan;
    }
    return j < b.size() ? kCFCompareLessThan : kCFCompareEqualTo;
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind,
                     CFStringCompareFlags compareOptions) {
    const auto& hay = CF::chars(theString, "CFStringFind");
    const auto& needle = CF::chars(stringToFind, "CFStringFind");
    bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
    bool backwards = (compareOptions & kCFCompareBackwards) != 0;
    bool anchored = (compareOptions & kCFCompareAnchored) != 0;
    // An empty needle is never found. The size test also keeps the subtraction for last from
    // wrapping below zero.
    if (needle.empty() || needle.size() > hay.size()) {
        return CFRangeMake(kCFNotFound, 0);
    }
    auto matchesAt = [&](std::size_t at) {
        for (std::size_t k = 0; k < needle.size(); ++k) {
            char16_t x = fold ? foldCase(hay[at + k]) : hay[at + k];
            char16_t y = fold ? foldCase(needle[k]) : needle[k];
            if (x != y) {
                return false;
            }
        }
        return true;
    };
    std::size_t last = hay.size() - needle.size();
    for (std::size_t n = 0; n <= last; ++n) {
        // Searching backwards starts at the last place that fits: for ab in abcab, last is 3, and
        // 3 is tried first.
        std::size_t at = backwards ? last - n : n;
        if (matchesAt(at)) {
            return CFRangeMake(static_cast<CFIndex>(at), static_cast<CFIndex>(needle.size()));
        }
        // An anchored search gets a single try: at 0, or at last when going backwards.
        if (anchored) {
            break;
        }
    }
    return CFRangeMake(kCFNotFound, 0);
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    // An empty prefix gives false, since CFStringFind never finds an empty needle.
    return CFStringFind(theString, prefix, kCFCompareAnchored).location == 0;
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    // Anchored and backwards, the one place tried is where the suffix would end together with the
    // string. An empty suffix gives false.
    CFRange found = CFStringFind(theString, suffix, kCFCompareAnchored | kCFCompareBackwards);
    return found.location != kCFNotFound &&
           found.location + found.length == CFStringGetLength(theString);
}

// Reads blanks, one optional sign and then digits, and stops at the first other unit: 12abc gives
// 12, and text without a leading number gives 0.
SInt32 CFStringGetIntValue(CFStringRef str) {
    const auto& chars = CF::chars(str, "CFStringGetIntValue");
    std::size_t i = 0;
    while (i < chars.size() && (chars[i] == ' ' || chars[i] == '\t' || chars[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < chars.size() && (chars[i] == '-' || chars[i] == '+')) {
        negative = chars[i++] == '-';
    }
    long long value = 0;
    while (i < chars.size() && isDigit(chars[i])) {
        // The cap keeps the next multiplication far from overflow, yet lies well outside 32 bits,
        // so the clamp below still turns an oversized number into the nearest limit: -99999999999
        // gives INT32_MIN.
        value = std::min<long long>(value * 10 + (chars[i++] - '0'), 1LL << 40);
    }
    value = negative ? -value : value;
    return static_cast<SInt32>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// The capacity argument is ignored; the string grows as needed.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    return new __CFString(std::u16string(), true);
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
    return new __CFString(CF::chars(theString, "CFStringCreateMutableCopy"), true);
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
    // Copied before the target is touched, so a string can be appended to itself.
    std::u16string appended = CF::chars(appendedString, "CFStringAppend");
    mutableString(theString, "CFStringAppend")->fChars += appended;
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr,
                           CFStringEncoding encoding) {
    __CFString* str = mutableString(theString, "CFStringAppendCString");
    std::u16string chars;
    // Null or undecodable text leaves the string as it was, with no report. Decoding into a local
    // keeps a half-decoded piece out of it.
    if (cStr != nullptr && decodeBytes(cStr, std::strlen(cStr), encoding, chars)) {
        str->fChars += chars;
    }
}

void CFStringAppendFormat(CFMutableStringRef theString, CFTypeRef formatOptions, CFStringRef format,
                          ...) {
    va_list args;
    va_start(args, format);
    // The text is complete before the string changes, so the arguments may include theString
    // itself. The temporary is owned here and released after the append.
    CFStringRef text = CFStringCreateWithFormatAndArguments(nullptr, formatOptions, format, args);
    va_end(args);
    CFStringAppend(theString, text);
    CFRelease(text);
}

void CFStringReplaceAll(CFMutableStringRef theString, CFStringRef replacement) {
    // Taken as a copy first, so the replacement may be the same string as the target.
    std::u16string chars = CF::chars(replacement, "CFStringReplaceAll");
    mutableString(theString, "CFStringReplaceAll")->fChars = std::move(chars);
}

void CFStringDelete(CFMutableStringRef theString, CFRange range) {
    __CFString* str = mutableString(theString, "CFStringDelete");
    // The range has to be checked against the current units, before erase moves the rest down.
    checkedRange(str->fChars, range, "CFStringDelete");
    str->fChars.erase(static_cast<std::size_t>(range.location),
                      static_cast<std::size_t>(range.length));
}
