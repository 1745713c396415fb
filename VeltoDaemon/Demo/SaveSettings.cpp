// velto-save-settings: saves settings in the shared settings file the way the
// preferences pane does (a writable settings model, one change per control, then a save),
// for the demo and for trying the daemon without the pane.
//
//   velto-save-settings [--input N] [--left N] [--right N] [--mute 0|1] [--linked 0|1]
//                       [--bit-depth N]

#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <Foundation/Foundation.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: velto-save-settings [--input N] [--left N] [--right N] "
                         "[--mute 0|1] [--linked 0|1] [--bit-depth N]\n");
    return 2;
}

bool ParseNumber(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

int main(int argc, char* argv[]) {
    NSAutoreleasePool pool;
    Retained<OrvaneUsbVeltoPreferences> preferences = OrvaneUsbVeltoPreferences::init();
    // Never connected: the setters change the record and reach no device.
    Retained<OrvaneUsbVeltoUserClient> noDevice =
        OrvaneUsbVeltoUserClient::initWithPreferences(preferences.get());
    if (!preferences || !noDevice) {
        std::fprintf(stderr, "velto-save-settings: cannot create the settings model\n");
        return 1;
    }
    preferences->LoadPreferences();

    for (int i = 1; i < argc; i += 2) {
        long value = 0;
        if (i + 1 >= argc || !ParseNumber(argv[i + 1], &value)) {
            return Usage();
        }
        const char* option = argv[i];
        if (std::strcmp(option, "--input") == 0) {
            preferences->SetVolume(noDevice.get(), 0, static_cast<int>(value));
        } else if (std::strcmp(option, "--left") == 0) {
            preferences->SetVolume(noDevice.get(), 1, static_cast<int>(value));
        } else if (std::strcmp(option, "--right") == 0) {
            preferences->SetVolume(noDevice.get(), 2, static_cast<int>(value));
        } else if (std::strcmp(option, "--mute") == 0) {
            preferences->SetIsMute(noDevice.get(), 1, value != 0);
        } else if (std::strcmp(option, "--linked") == 0) {
            preferences->SetIsLinked(noDevice.get(), 1, value != 0);
        } else if (std::strcmp(option, "--bit-depth") == 0) {
            preferences->SetBitDepth(static_cast<int>(value));
        } else {
            return Usage();
        }
    }
    if (!preferences->SavePreferences()) {
        std::fprintf(stderr, "velto-save-settings: the settings file could not be written\n");
        return 1;
    }
    return 0;
}
