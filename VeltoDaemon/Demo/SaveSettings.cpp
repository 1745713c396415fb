// velto-save-settings: saves settings in the shared settings file the way the
// preferences pane does (a writable settings model, one change per control, then a save),
// for the demo and for trying the daemon without the pane.
//
//   velto-save-settings [--input N] [--left N] [--right N] [--mute 0|1] [--linked 0|1]
//                       [--bit-depth 0|1]
// Levels are signed 16-bit numbers (1/64 dB); any other value is refused (status 2).

#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <Foundation/Foundation.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kUsage[] = "usage: velto-save-settings [--input N] [--left N] [--right N] "
                          "[--mute 0|1] [--linked 0|1] [--bit-depth 0|1]\n"
                          "Saves the settings given (the others keep their saved values) in the "
                          "shared settings file.\n"
                          "N is a level in 1/64 dB, from -32768 to 32767.\n";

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

// Each option with the values the settings record holds for it as the pane would save
// them: a level is a signed 16-bit number, the flags are 0 or 1 (the model makes any
// other value 1) and the pane offers the bit-depth codes 0 and 1 only.
struct Option {
    const char* name;
    Setting setting;
    long lowest;
    long highest;
    const char* accepted;
};

constexpr Option kOptions[] = {
    {"--input", Setting::Input, INT16_MIN, INT16_MAX, "a level from -32768 to 32767"},
    {"--left", Setting::Left, INT16_MIN, INT16_MAX, "a level from -32768 to 32767"},
    {"--right", Setting::Right, INT16_MIN, INT16_MAX, "a level from -32768 to 32767"},
    {"--mute", Setting::Mute, 0, 1, "0 or 1"},
    {"--linked", Setting::Linked, 0, 1, "0 or 1"},
    {"--bit-depth", Setting::BitDepth, 0, 1, "0 (16-bit) or 1 (24-bit)"},
};

struct Change {
    Setting setting;
    long value;
};

const Option* OptionNamed(const char* name) {
    for (const Option& option : kOptions) {
        if (std::strcmp(name, option.name) == 0) {
            return &option;
        }
    }
    return nullptr;
}

// The whole command line is checked before the settings file is touched, so that a
// wrong argument leaves the file as it was. 0 when it is right, else the exit status,
// with what was wrong said on standard error.
int ParseChanges(int argc, char* argv[], std::vector<Change>* changes) {
    for (int i = 1; i < argc; i += 2) {
        const Option* option = OptionNamed(argv[i]);
        if (option == nullptr || i + 1 >= argc) {
            return Usage();
        }
        long value = 0;
        if (!ParseNumber(argv[i + 1], &value) || value < option->lowest ||
            value > option->highest) {
            std::fprintf(stderr, "velto-save-settings: %s takes %s, not \"%s\"\n", option->name,
                         option->accepted, argv[i + 1]);
            return 2;
        }
        changes->push_back({option->setting, value});
    }
    return 0;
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
    if (int wrong = ParseChanges(argc, argv, &changes); wrong != 0) {
        return wrong;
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
