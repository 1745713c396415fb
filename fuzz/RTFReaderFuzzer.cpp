// libFuzzer target for the RTF reader. Whatever it makes of the input must be HTML of its
// own: every '<' opens one of the tags the reader writes (the input's text is escaped),
// paragraphs and spans are closed, and the text is UTF-8.

#include "AppKit/Internal/RTFReader.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* why, const std::string& html) {
    std::fprintf(stderr, "%s\n--- HTML ---\n%s\n", why, html.c_str());
    std::abort();
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

void checkTags(const std::string& html) {
    static constexpr std::string_view kTags[] = {
        "<!DOCTYPE html>", "<html>", "</html>", "<head>",         "</head>", "<meta ", "<body ",
        "</body>",         "<p ",    "</p>",    "<span style=\"", "</span>", "<br />",
    };
    for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        bool known = false;
        for (std::string_view tag : kTags) {
            known = known || html.compare(at, tag.size(), tag) == 0;
        }
        if (!known) {
            fail("a tag the reader does not write", html);
        }
    }
    if (count(html, "<p ") != count(html, "</p>") ||
        count(html, "<span ") != count(html, "</span>")) {
        fail("an element is not closed", html);
    }
}

void checkUtf8(const std::string& html) {
    CFStringRef text =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(html.data()),
                                static_cast<CFIndex>(html.size()), kCFStringEncodingUTF8, false);
    if (text == nullptr) {
        fail("the HTML is not UTF-8", html);
    }
    CFRelease(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> html = Platform::AppKit::ConvertRTFToHTML(input);
    if (!html) {
        return 0;
    }
    checkTags(*html);
    checkUtf8(*html);
    return 0;
}
