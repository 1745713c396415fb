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
#include <vector>

namespace {

constexpr char kUsage[] = "usage: velto-save-settings [--input N] [--left N] [--right N] "
                          "[--mute 0|1] [--linked 0|1] [--bit-depth N]\n"
                          "Saves the settings given (the others keep their saved values) in the "
                          "shared settings file.\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseNumber(const char* text, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

enum class Setting { Input, Left, Right, Mute, Linked, BitDepth };

struct Change {
    Setting setting;
    long value;
};

bool SettingNamed(const char* option, Setting* setting) {
    static constexpr struct {
        const char* option;
        Setting setting;
    } kOptions[] = {{"--input", Setting::Input},   {"--left", Setting::Left},
                    {"--right", Setting::Right},   {"--mute", Setting::Mute},
                    {"--linked", Setting::Linked}, {"--bit-depth", Setting::BitDepth}};
    for (const auto& known : kOptions) {
        if (std::strcmp(option, known.option) == 0) {
            *setting = known.setting;
            return true;
        }
    }
    return false;
}

// The whole command line is checked before the settings file is touched, so that a
// wrong argument leaves no file behind.
bool ParseChanges(int argc, char* argv[], std::vector<Change>* changes) {
    for (int i = 1; i < argc; i += 2) {
        Change change{};
        if (!SettingNamed(argv[i], &change.setting) || i + 1 >= argc ||
            !ParseNumber(argv[i + 1], &change.value)) {
            return false;
        }
        changes->push_back(change);
    }
    return true;
}

void Apply(OrvaneUsbVeltoPreferences* preferences, OrvaneUsbVeltoUserClient* noDevice,
           const Change& change) {
    const int value = static_cast<int>(change.value);
    switch (change.setting) {
    case Setting::Input:
        preferences->SetVolume(noDevice, 0, value);
        break;
    case Setting::Left:
        preferences->SetVolume(noDevice, 1, value);
        break;
    case Setting::Right:
        preferences->SetVolume(noDevice, 2, value);
        break;
    case Setting::Mute:
        preferences->SetIsMute(noDevice, 1, change.value != 0);
        break;
    case Setting::Linked:
        preferences->SetIsLinked(noDevice, 1, change.value != 0);
        break;
    case Setting::BitDepth:
        preferences->SetBitDepth(value);
        break;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<Change> changes;
    if (!ParseChanges(argc, argv, &changes)) {
        return Usage();
    }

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
    for (const Change& change : changes) {
        Apply(preferences.get(), noDevice.get(), change);
    }
    if (!preferences->SavePreferences()) {
        std::fprintf(stderr, "velto-save-settings: the settings file could not be written\n");
        return 1;
    }
    return 0;
}
