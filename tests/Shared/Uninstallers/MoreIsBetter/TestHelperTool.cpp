// A helper tool for the protocol tests, built on the tool side like the real one. What its
// command does comes from VELTO_TEST_TOOL_MODE:
//   echo            answers with the request and "Echoed" true, status 0
//   return7         no response, status 7
//   return7with0    a response that holds the error number 0 already, status 7
//   twoDescriptors  two pipes' read ends, holding "first" and "second"
//   closeEarly      exits 0 without a response
//   partial         half a frame, then exits 0
//   crash           aborts
//   exitN           exits with status N
//   frameN          writes a frame announcing N bytes (a dictionary padded to N), exits 0
//   fdsString       a response whose descriptor list is a string
//   fdsNotInts      a response whose descriptor list holds a string and a negative number
//   fewerFDs        a response that lists two descriptors but sends one, then exits 0

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Mode() {
    const char* mode = std::getenv("VELTO_TEST_TOOL_MODE");
    return mode != nullptr ? mode : "echo";
}

void WriteRawResponse(const std::string& descriptorList) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                       "<dict><key>com.apple.dts.MoreIsBetter.MoreSec.ErrorNumber</key>"
                       "<integer>0</integer><key>com.apple.dts.MoreIsBetter.MoreSec.FDs</key>" +
                       descriptorList + "</dict></plist>";
    auto length = static_cast<uint32_t>(body.size());
    (void)MoreUNIXWrite(STDOUT_FILENO, &length, sizeof(length), nullptr);
    (void)MoreUNIXWrite(STDOUT_FILENO, body.data(), body.size(), nullptr);
}

void WriteFrame(std::size_t announced) {
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                       "<dict><key>com.apple.dts.MoreIsBetter.MoreSec.ErrorNumber</key>"
                       "<integer>0</integer></dict></plist>";
    if (body.size() < announced) {
        body.append(announced - body.size(), '\n');
    } else {
        body.resize(announced);
    }
    auto length = static_cast<uint32_t>(announced);
    (void)MoreUNIXWrite(STDOUT_FILENO, &length, sizeof(length), nullptr);
    (void)MoreUNIXWrite(STDOUT_FILENO, body.data(), body.size(), nullptr);
}

CFNumberRef ReadEndHolding(const char* text) {
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    (void)::write(fds[1], text, std::strlen(text));
    ::close(fds[1]);
    return CFNumberCreate(nullptr, kCFNumberIntType, &fds[0]);
}

long TestCommand(AuthorizationRef, CFDictionaryRef request, CFDictionaryRef* response) {
    const std::string mode = Mode();
    if (mode == "return7") {
        return 7;
    }
    if (mode == "closeEarly") {
        ::_exit(0);
    }
    if (mode == "partial") {
        uint32_t length = 100;
        (void)MoreUNIXWrite(STDOUT_FILENO, &length, sizeof(length), nullptr);
        (void)MoreUNIXWrite(STDOUT_FILENO, "<?xml", 5, nullptr);
        ::_exit(0);
    }
    if (mode == "crash") {
        std::abort();
    }
    if (mode.rfind("exit", 0) == 0) {
        ::_exit(std::atoi(mode.c_str() + 4));
    }
    if (mode == "fdsString") {
        WriteRawResponse("<string>3</string>");
        ::_exit(0);
    }
    if (mode == "fdsNotInts") {
        WriteRawResponse("<array><string>3</string><integer>-1</integer></array>");
        (void)MoreUNIXWriteDescriptor(STDOUT_FILENO, STDERR_FILENO);
        ::_exit(0);
    }
    if (mode == "fewerFDs") {
        WriteRawResponse("<array><integer>2</integer><integer>2</integer></array>");
        (void)MoreUNIXWriteDescriptor(STDOUT_FILENO, STDERR_FILENO);
        ::_exit(0);
    }
    if (mode.rfind("frame", 0) == 0) {
        WriteFrame(std::strtoul(mode.c_str() + 5, nullptr, 10));
        ::_exit(0);
    }
    CFMutableDictionaryRef answer = CFDictionaryCreateMutableCopy(nullptr, 0, request);
    if (mode == "return7with0") {
        int zero = 0;
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberIntType, &zero);
        CFDictionarySetValue(answer, kMoreSecErrorNumberKey, number);
        CFRelease(number);
        *response = answer;
        return 7;
    }
    if (mode == "twoDescriptors") {
        CFNumberRef first = ReadEndHolding("first");
        CFNumberRef second = ReadEndHolding("second");
        const void* values[] = {first, second};
        CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
        CFDictionarySetValue(answer, kMoreSecFileDescriptorsKey, array);
        CFRelease(array);
        CFRelease(first);
        CFRelease(second);
    }
    CFDictionarySetValue(answer, CFSTR("Echoed"), kCFBooleanTrue);
    *response = answer;
    return 0;
}

} // namespace

int main(int argc, const char* argv[]) {
    int err = MoreUNIXIgnoreSIGPIPE();
    AuthorizationRef auth = MoreSecHelperToolCopyAuthRef();
    if (err == 0) {
        err = MoreSecHelperToolMain(STDIN_FILENO, STDOUT_FILENO, auth, TestCommand, argc, argv);
    }
    return MoreSecErrorToHelperToolResult(err);
}
