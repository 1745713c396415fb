/*
 * Turns a property list into indented text by walking it recursively and appending to one shared
 * string. The type of each object picks its form, and containers call back into value one level
 * deeper. value itself adds no leading indent and no final line break, so a nested container opens
 * on the line of its key or index, while its closing bracket is indented to the depth it was
 * given.
 */
#include "PlistPrinter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

std::string utf8(CFStringRef string) {
    CFIndex length = CFStringGetLength(string);
    std::string buffer(static_cast<std::size_t>(
                           CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1),
                       '\0');
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8)) {
        return "?";
    }
    // The buffer is sized for the longest possible encoding, so going through c_str drops the
    // unused zero bytes after the text.
    return buffer.c_str();
}

std::string quoted(CFStringRef string) {
    std::string out = "\"";
    for (char c : utf8(string)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The cast in the test matters where char is signed: the UTF-8 bytes C3 A9 would count
            // as negative, so below 0x20, and be escaped instead of copied. A control byte of
            // value 27 becomes \x1b.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string number(CFNumberRef n) {
    char buffer[64];
    if (CFNumberIsFloatType(n)) {
        double d = 0;
        CFNumberGetValue(n, kCFNumberFloat64Type, &d);
        // 17 significant digits tell any two different doubles apart, at the price of showing 0.1
        // as 0.10000000000000001.
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
    } else {
        SInt64 i = 0;
        CFNumberGetValue(n, kCFNumberSInt64Type, &i);
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(i));
    }
    return buffer;
}

std::string date(CFDateRef d) {
    // Absolute time counts from 2001, so the constant shifts it to the 1970 epoch. floor keeps
    // earlier times in the right second: -0.5 becomes -1, printed as 1969-12-31 23:59:59 +0000,
    // where a plain cast would give 0.
    auto seconds = static_cast<std::time_t>(
        std::floor(CFDateGetAbsoluteTime(d) + kCFAbsoluteTimeIntervalSince1970));
    std::tm parts{};
    char buffer[64];
    if (::gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts) == 0) {
        return "?";
    }
    return buffer;
}

// The bytes 0A FF come out as {length = 2, bytes = 0x0aff}.
std::string data(CFDataRef d) {
    std::string out = "{length = " + std::to_string(CFDataGetLength(d)) + ", bytes = 0x";
    const UInt8* bytes = CFDataGetBytePtr(d);
    char hex[3];
    for (CFIndex i = 0; i < CFDataGetLength(d); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
    }
    return out + "}";
}

} // namespace

std::string PlistPrinter::print(CFPropertyListRef plist) {
    std::string out;
    PlistPrinter(out).value(plist, 0);
    out += '\n';
    return out;
}

void PlistPrinter::value(CFTypeRef object, int depth) {
    CFTypeID type = CFGetTypeID(object);
    if (type == CFDictionaryGetTypeID()) {
        dictionary(static_cast<CFDictionaryRef>(object), depth);
    } else if (type == CFArrayGetTypeID()) {
        array(static_cast<CFArrayRef>(object), depth);
    } else if (type == CFStringGetTypeID()) {
        fOut += quoted(static_cast<CFStringRef>(object));
    } else if (type == CFNumberGetTypeID()) {
        fOut += number(static_cast<CFNumberRef>(object));
    } else if (type == CFBooleanGetTypeID()) {
        fOut += CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? "true" : "false";
    } else if (type == CFDateGetTypeID()) {
        fOut += date(static_cast<CFDateRef>(object));
    } else if (type == CFDataGetTypeID()) {
        fOut += data(static_cast<CFDataRef>(object));
    } else {
        fOut += "?";
    }
}

void PlistPrinter::dictionary(CFDictionaryRef dict, int depth) {
    auto count = static_cast<std::size_t>(CFDictionaryGetCount(dict));
    std::vector<const void*> keys(count);
    std::vector<const void*> values(count);
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    // Sorting positions instead of the keys keeps each key with its value: the keys b, a give the
    // order 1, 0, and both arrays are read through it. The output then does not depend on the
    // order in which the dictionary hands out its entries.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return CFStringCompare(static_cast<CFStringRef>(keys[a]), static_cast<CFStringRef>(keys[b]),
                               0) == kCFCompareLessThan;
    });
    fOut += "{\n";
    for (std::size_t i : order) {
        indent(depth + 1);
        fOut += quoted(static_cast<CFStringRef>(keys[i])) + " => ";
        value(values[i], depth + 1);
        fOut += '\n';
    }
    indent(depth);
    fOut += "}";
}

void PlistPrinter::array(CFArrayRef array, int depth) {
    fOut += "[\n";
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        indent(depth + 1);
        fOut += std::to_string(i) + " => ";
        value(CFArrayGetValueAtIndex(array, i), depth + 1);
        fOut += '\n';
    }
    indent(depth);
    fOut += "]";
}
