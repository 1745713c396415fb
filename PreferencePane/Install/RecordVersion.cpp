// velto-record-version: records the installed release's version in the shared settings
// file, under the key the pane shows as the software version. Run by `cmake --install`;
// without it the pane would show "(n/a)" on every machine.
//
//   velto-record-version VERSION
//
// It goes through the shared preference-file library, so the file keeps its format, its
// mode and the rules for links and owners that every other writer follows; the settings
// already in the file stay as they are.

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstring>

namespace {

// A release's version is dotted decimal numbers ("1.8.1"); anything else is a mistake
// of the caller, not something to store where every user's pane shows it.
bool IsReleaseVersion(const char* text) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 32 || text[0] == '.' || text[length - 1] == '.') {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(c == '.' && text[i + 1] != '.')) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 || !IsReleaseVersion(argv[1])) {
        std::fprintf(stderr, "usage: velto-record-version VERSION   (for example 1.8.1)\n");
        return 2;
    }
    CFRef<CFStringRef> applicationID = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, kPrefAppName, kCFStringEncodingUTF8));
    CFRef<CFStringRef> version = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, argv[1], kCFStringEncodingUTF8));
    if (!applicationID || !version ||
        !CFPreferences_SetSharedAppValue(CFSTR("CFBundleShortVersionString"), version.get(),
                                         applicationID.get())) {
        std::fprintf(stderr,
                     "velto-record-version: the shared settings file could not be written\n");
        return 1;
    }
    return 0;
}
