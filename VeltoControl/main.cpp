// veltoctl: the Velto's settings from a terminal, a script or a keyboard shortcut. Each
// command does what the preference pane does with it, through the same settings model
// and user client; see ControlCommandLine::usage and veltoctl(1).

#include "VeltoControl/ControlCommandLine.h"
#include "VeltoControl/SettingsReport.h"
#include "VeltoControl/VeltoControl.h"
#include "VeltoControl/WatchLoop.h"

#include <Foundation/NSAutoreleasePool.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#ifndef VELTO_VERSION
#define VELTO_VERSION "unknown"
#endif

namespace {

enum ExitStatus { kDone = 0, kFailed = 1, kBadUsage = 2 };

const char kNoDeviceNote[] =
    "No Velto is connected: saved; the change will be applied when a Velto is next plugged in.\n";

int Fail(const std::string& line) {
    std::fprintf(stderr, "veltoctl: %s\n", line.c_str());
    return kFailed;
}

// Refused is the one reach that stops every command: the user is told why.
int Refused() {
    return Fail("the I/O Kit server refused access to the Velto: you have no access to "
                "the Velto's sound card");
}

SettingsReport::Situation Situation(VeltoControl& control, bool fromDevice, bool loaded) {
    SettingsReport::Situation situation;
    situation.server = control.reach() != VeltoControl::Reach::NoServer;
    situation.connected = fromDevice;
    situation.firmware = fromDevice ? control.Firmware() : std::nullopt;
    situation.source = fromDevice ? "device" : loaded ? "file" : "defaults";
    return situation;
}

int Status(bool json) {
    VeltoControl control(false);
    control.Connect();
    const bool fromDevice = control.ReadDevice();
    if (control.reach() == VeltoControl::Reach::Refused) {
        return Refused();
    }
    const bool loaded = !fromDevice && control.LoadSaved();
    const SettingsReport::Situation situation = Situation(control, fromDevice, loaded);
    const std::string text = json ? SettingsReport::statusJson(situation, control.Record())
                                  : SettingsReport::statusText(situation, control.Record());
    std::fputs(text.c_str(), stdout);
    return kDone;
}

int Set(const std::vector<SettingChange>& changes) {
    VeltoControl control(true);
    control.Connect();
    // The pane's working copy: the device's record when connected, else the saved one.
    const bool toDevice = control.ReadDevice();
    if (control.reach() == VeltoControl::Reach::Refused) {
        return Refused();
    }
    if (!toDevice) {
        control.LoadSaved();
    }
    for (const SettingChange& change : changes) {
        control.Apply(change);
    }
    if (control.IsRefusal(control.WriteFailure())) {
        // Nothing is saved for a user the server does not let change the Velto.
        return Refused();
    }
    // A Velto that left half-way has the change only in the file, as if it had not been
    // there.
    const bool applied = toDevice && control.WriteFailure() == kIOReturnSuccess;
    if (!control.SaveChanges()) {
        return Fail("the settings could not be saved to the shared settings file");
    }
    // Each setting the command touched, as it now is (a linked partner included).
    std::fputs(SettingsReport::settingLines(control.Record(), control.TouchedKeys()).c_str(),
               stdout);
    if (!applied) {
        std::fputs(kNoDeviceNote, stdout);
    }
    return kDone;
}

int Restore() {
    VeltoControl control(false);
    switch (control.Connect()) {
    case VeltoControl::Reach::Refused:
        return Refused();
    case VeltoControl::Reach::NoServer:
        return Fail("no Velto is connected (no I/O Kit server answers); nothing was restored");
    case VeltoControl::Reach::NoDevice:
        return Fail("no Velto is connected; nothing was restored");
    case VeltoControl::Reach::Connected:
        break;
    }
    const bool whole = control.LoadSaved();
    if (!control.Restore()) {
        return control.reach() == VeltoControl::Reach::Refused
                   ? Refused()
                   : Fail("the Velto did not take the saved settings");
    }
    // A file that lacks a key loads as the defaults from there on, for the daemon too.
    std::fputs(whole ? "Restored the saved settings into the Velto:\n"
                     : "Restored the defaults into the Velto (no complete settings are saved):\n",
               stdout);
    std::fputs(SettingsReport::settingLines(control.Record(), kPrefKeysAll).c_str(), stdout);
    return kDone;
}

int Watch(bool json) {
    VeltoControl control(false);
    if (control.Connect() == VeltoControl::Reach::Refused) {
        return Refused();
    }
    WatchLoop loop(control, json, stdout);
    return loop.Run();
}

} // namespace

int main(int argc, char** argv) {
    // A closed pipe ends `watch` through the failed write, not through the signal.
    std::signal(SIGPIPE, SIG_IGN);
    NSAutoreleasePool pool;
    const std::vector<std::string> words(argv + 1, argv + argc);
    auto parsed = ControlCommandLine::parse(words);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return kBadUsage;
    }
    const ControlRequest& request = std::get<ControlRequest>(parsed);
    switch (request.command) {
    case ControlCommand::Help:
        std::fputs(ControlCommandLine::usage(), stdout);
        return kDone;
    case ControlCommand::Version:
        std::printf("veltoctl %s\n", VELTO_VERSION);
        return kDone;
    case ControlCommand::Status:
        return Status(request.json);
    case ControlCommand::Set:
        return Set(request.changes);
    case ControlCommand::Restore:
        return Restore();
    case ControlCommand::Watch:
        return Watch(request.json);
    }
    return kBadUsage;
}
