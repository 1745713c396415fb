// libFuzzer target for the XML property-list reader. Whatever the reader accepts must also
// survive the writer, and the writer's output must read back and be written again unchanged.

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFDataRef input =
        CFDataCreateWithBytesNoCopy(nullptr, data, static_cast<CFIndex>(size), kCFAllocatorNull);
    CFOptionFlags mutability = size % 3; // the three mutability options
    CFStringRef error = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, input, mutability, &error);
    if (plist == nullptr) {
        if (error == nullptr) {
            std::fputs("a refused document came without a reason\n", stderr);
            std::abort();
        }
        CFRelease(error);
    } else {
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, plist);
        if (xml == nullptr) {
            std::fputs("an accepted property list could not be written\n", stderr);
            std::abort();
        }
        CFPropertyListRef again =
            CFPropertyListCreateFromXMLData(nullptr, xml, kCFPropertyListImmutable, nullptr);
        if (again == nullptr) {
            std::fputs("the writer's output did not read back\n", stderr);
            std::abort();
        }
        // What was written, read and written again is the same file.
        CFDataRef rewritten = CFPropertyListCreateXMLData(nullptr, again);
        if (rewritten == nullptr || !CFEqual(rewritten, xml)) {
            std::fputs("the writer's output changed when read and written again\n", stderr);
            std::abort();
        }
        CFRelease(rewritten);
        CFRelease(again);
        CFRelease(xml);
        CFRelease(plist);
    }
    CFRelease(input);
    return 0;
}
