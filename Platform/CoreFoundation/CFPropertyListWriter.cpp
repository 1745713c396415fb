// The XML writer: the platform's exact layout, since other programs and people read the
// files it makes and compare them byte for byte.

#include <CoreFoundation/CFPropertyList.h>

#include "Internal/Base64.h"
#include "Internal/CFArrayImpl.h"
#include "Internal/CFDataImpl.h"
#include "Internal/CFDateImpl.h"
#include "Internal/CFDictionaryImpl.h"
#include "Internal/CFNumberImpl.h"
#include "Internal/CFPropertyListLimits.h"
#include "Internal/CFStringImpl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";
constexpr char kFooter[] = "</plist>\n";

class Writer {
public:
    explicit Writer(std::string& out) : fOut(out) {}

    bool write(CFTypeRef object, int depth) {
        if (object == nullptr || depth > CF::kMaximumPropertyListDepth) {
            return false;
        }
        switch (CFGetTypeID(object)) {
        case CF::kStringTypeID:
            return text(depth, "string", static_cast<const __CFString*>(object));
        case CF::kNumberTypeID:
            return leaf(depth, number(*static_cast<const __CFNumber*>(object)));
        case CF::kBooleanTypeID:
            indent(depth);
            fOut += static_cast<const __CFBoolean*>(object)->fValue ? "<true/>\n" : "<false/>\n";
            return true;
        case CF::kDateTypeID:
            return date(depth, static_cast<const __CFDate*>(object)->fTime);
        case CF::kDataTypeID:
            data(*static_cast<const __CFData*>(object), depth);
            return true;
        case CF::kArrayTypeID:
            return array(*static_cast<const __CFArray*>(object), depth);
        case CF::kDictionaryTypeID:
            return dictionary(*static_cast<const __CFDictionary*>(object), depth);
        default:
            return false; // not a property-list type
        }
    }

private:
    void indent(int depth) { fOut.append(static_cast<std::size_t>(depth), '\t'); }

    bool leaf(int depth, const char* tag, const std::string& text) {
        indent(depth);
        fOut += '<';
        fOut += tag;
        fOut += '>';
        fOut += text;
        fOut += "</";
        fOut += tag;
        fOut += ">\n";
        return true;
    }

    // A number is an <integer> or a <real>.
    bool leaf(int depth, const std::pair<const char*, std::string>& number) {
        return leaf(depth, number.first, number.second);
    }

    static std::pair<const char*, std::string> number(const __CFNumber& n) {
        char buffer[64];
        if (!n.fIsFloat) {
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(n.fInteger));
            return {"integer", buffer};
        }
        if (std::isnan(n.fFloat)) {
            return {"real", "nan"};
        }
        if (std::isinf(n.fFloat)) {
            return {"real", n.fFloat > 0 ? "+infinity" : "-infinity"};
        }
        std::snprintf(buffer, sizeof buffer, "%.17g", n.fFloat);
        return {"real", buffer};
    }

    // A date outside the years 0000 to 9999 is refused rather than written as another date
    // or as text that no reader takes.
    bool date(int depth, CFAbsoluteTime at) {
        if (!CF::hasFourDigitYear(at)) {
            return false;
        }
        return leaf(depth, "date", CF::formatISO8601(at));
    }

    // A string as element text; false when XML cannot carry one of its characters, since
    // a file holding it could never be read back.
    bool text(int depth, const char* tag, const __CFString* string) {
        if (!isXmlText(string->fChars)) {
            return false;
        }
        return leaf(depth, tag, escaped(string));
    }

    // Control characters other than tab, line feed and carriage return, U+FFFE, U+FFFF and
    // halves of surrogate pairs on their own are not characters of an XML document.
    static bool isXmlText(std::u16string_view chars) {
        for (std::size_t i = 0; i < chars.size(); ++i) {
            char16_t c = chars[i];
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF) {
                return false;
            }
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
                chars[i + 1] <= 0xDFFF) {
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                return false;
            }
        }
        return true;
    }

    static std::string escaped(const __CFString* string) {
        std::string text = CF::toUtf8(string->fChars);
        if (text.find_first_of("&<>\r") == std::string::npos) {
            return text;
        }
        std::string out;
        out.reserve(text.size() + 16);
        for (char c : text) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                // Readers turn a bare carriage return into a line feed.
                out += "&#13;";
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    // <data> on a line of its own, then base64 lines at the same indentation, each at most
    // 76 columns with a tab counted as 8, then </data>.
    void data(const __CFData& d, int depth) {
        indent(depth);
        fOut += "<data>\n";
        std::string text = CF::base64Encode(d.bytes(), static_cast<std::size_t>(d.length()));
        std::size_t lineLength = static_cast<std::size_t>(std::max(76 - depth * 8, 4)) / 4 * 4;
        for (std::size_t at = 0; at < text.size(); at += lineLength) {
            indent(depth);
            fOut.append(text, at, lineLength);
            fOut += '\n';
        }
        indent(depth);
        fOut += "</data>\n";
    }

    bool array(const __CFArray& a, int depth) {
        indent(depth);
        if (a.fValues.empty()) {
            fOut += "<array/>\n";
            return true;
        }
        fOut += "<array>\n";
        for (const void* value : a.fValues) {
            if (!write(value, depth + 1)) {
                return false;
            }
        }
        indent(depth);
        fOut += "</array>\n";
        return true;
    }

    bool dictionary(const __CFDictionary& d, int depth) {
        indent(depth);
        if (d.fEntries.empty()) {
            fOut += "<dict/>\n";
            return true;
        }
        std::vector<std::pair<const __CFString*, const void*>> entries;
        entries.reserve(d.fEntries.size());
        for (const auto& [key, value] : d.fEntries) {
            const auto* string = CF::dynamicCast<__CFString>(key);
            if (string == nullptr) {
                return false; // property-list keys are strings
            }
            entries.emplace_back(string, value);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first->fChars < b.first->fChars; });
        fOut += "<dict>\n";
        for (const auto& [key, value] : entries) {
            if (!text(depth + 1, "key", key) || !write(value, depth + 1)) {
                return false;
            }
        }
        indent(depth);
        fOut += "</dict>\n";
        return true;
    }

    std::string& fOut;
};

} // namespace

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
    if (propertyList == nullptr) {
        return nullptr;
    }
    std::string out;
    out.reserve(512);
    out += kHeader;
    if (!Writer(out).write(propertyList, 0)) {
        return nullptr;
    }
    out += kFooter;
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out.data()),
                        static_cast<CFIndex>(out.size()));
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (plist == nullptr || format != kCFPropertyListXMLFormat_v1_0) {
        return false;
    }
    std::string scratch;
    return Writer(scratch).write(plist, 0);
}
