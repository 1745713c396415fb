#include "VeltoControl/WatchLoop.h"

#include "VeltoControl/BlockedSignals.h"

#include <chrono>

namespace {

// The pane's two timers.
constexpr long kPollMilliseconds = 100;
constexpr int kPollsPerConnectionCheck = 30;

} // namespace

WatchLoop::WatchLoop(VeltoControl& control, bool json, std::FILE* out)
    : fControl(control), fJson(json), fOut(out) {}

int WatchLoop::Run() {
    BlockedSignals stop;
    const SettingsReport::Situation start = Look();
    fLast = fControl.Record();
    if (fJson) {
        Print(SettingsReport::StartJson(start, fLast));
    } else {
        std::fprintf(stderr, "veltoctl: watching %s; Ctrl-C stops\n",
                     start.connected ? "the Velto" : "the saved settings (no Velto connected)");
    }
    int polls = 0;
    // A stop that comes while a tick runs is taken by the next wait.
    while (!fOutputClosed && !stop.Wait(kPollMilliseconds)) {
        if (++polls == kPollsPerConnectionCheck) {
            polls = 0;
            CheckConnection();
        }
        Tick();
    }
    return 0;
}

SettingsReport::Situation WatchLoop::Look() {
    SettingsReport::Situation situation;
    if (fControl.reach() == VeltoControl::Reach::Connected && fControl.ReadDevice()) {
        situation.firmware = fControl.Firmware();
    }
    situation.connected = fControl.reach() == VeltoControl::Reach::Connected;
    situation.server = fControl.reach() != VeltoControl::Reach::NoServer;
    if (situation.connected) {
        situation.source = "device";
    } else {
        situation.source = fControl.LoadSaved() ? "file" : "defaults";
    }
    return situation;
}

void WatchLoop::CheckConnection() {
    if (fControl.reach() == VeltoControl::Reach::Connected) {
        if (!fControl.StillAttached()) {
            Print(SettingsReport::DisconnectedLine(fJson));
        }
        return;
    }
    if (fControl.Connect() == VeltoControl::Reach::Connected && fControl.ReadDevice()) {
        Print(SettingsReport::ConnectedLine(fControl.Firmware(), fJson));
    }
}

void WatchLoop::Tick() {
    const bool wasConnected = fControl.reach() == VeltoControl::Reach::Connected;
    if (wasConnected && !fControl.ReadDevice()) {
        Print(SettingsReport::DisconnectedLine(fJson));
    }
    const bool connected = fControl.reach() == VeltoControl::Reach::Connected;
    if (!connected) {
        fControl.LoadSaved();
    }
    const PreferenceData now = fControl.Record();
    for (const std::string& line :
         SettingsReport::ChangeLines(fLast, now, connected ? "device" : "file", fJson)) {
        Print(line);
    }
    fLast = now;
}

bool WatchLoop::Print(const std::string& line) {
    if (fOutputClosed) {
        return false;
    }
    if (std::fputs(line.c_str(), fOut) < 0 || std::fflush(fOut) != 0) {
        fOutputClosed = true;
    }
    return !fOutputClosed;
}
