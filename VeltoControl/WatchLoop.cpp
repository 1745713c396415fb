/*
 * Polls the settings and prints what changed until a stop signal or a closed output. Run() takes a
 * first record as the baseline, then each Tick() compares a fresh record with fLast and replaces
 * it. A lost Velto moves the loop over to the saved file; a failed write sets fOutputClosed, which
 * ends it.
 */
#include "VeltoControl/WatchLoop.h"

#include "VeltoControl/BlockedSignals.h"

#include <poll.h>
#include <stdio.h>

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
    // Look() must come first: it fills the working copy, and without this baseline the first tick
    // would print existing settings as changes.
    fLast = fControl.Record();
    if (fJson) {
        Print(SettingsReport::startJson(start, fLast));
    } else {
        std::fprintf(stderr, "veltoctl: watching %s; Ctrl-C stops\n",
                     start.connected ? "the Velto" : "the saved settings (no Velto connected)");
    }
    int polls = 0;
    // A stop that comes while a tick runs is taken by the next wait.
    while (!fOutputClosed && !stop.Wait(kPollMilliseconds) && !ReaderGone()) {
        if (++polls == kPollsPerConnectionCheck) {
            polls = 0;
            // This runs before Tick(), so after a reconnect the "connected" line precedes the
            // changes the device's record brings.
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
    // ReadDevice() may have dropped the connection, so the reach is asked again.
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
            Print(SettingsReport::disconnectedLine(fJson));
        }
        return;
    }
    if (fControl.Connect() == VeltoControl::Reach::Connected && fControl.ReadDevice()) {
        Print(SettingsReport::connectedLine(fControl.Firmware(), fJson));
    }
}

void WatchLoop::Tick() {
    const bool wasConnected = fControl.reach() == VeltoControl::Reach::Connected;
    // After a loss the same tick goes on to the file, so saved settings that differ from the
    // device's last record follow as changes.
    if (wasConnected && !fControl.ReadDevice()) {
        Print(SettingsReport::disconnectedLine(fJson));
    }
    const bool connected = fControl.reach() == VeltoControl::Reach::Connected;
    if (!connected) {
        fControl.LoadSaved();
    }
    const PreferenceData now = fControl.Record();
    for (const std::string& line :
         SettingsReport::changeLines(fLast, now, connected ? "device" : "file", fJson)) {
        Print(line);
    }
    fLast = now;
}

bool WatchLoop::ReaderGone() const {
    // A pipe whose reader has gone reports an error on its writing end: `watch | head -1`
    // ends with head, not at the next change.
    pollfd out{::fileno(fOut), 0, 0};
    // poll() reports POLLERR and POLLHUP without being asked for them, and the timeout of 0 makes
    // it return at once.
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

bool WatchLoop::Print(const std::string& line) {
    if (fOutputClosed) {
        return false;
    }
    // Flushing each line lets a piped reader see it at once, and makes a failed write show up
    // here.
    if (std::fputs(line.c_str(), fOut) < 0 || std::fflush(fOut) != 0) {
        fOutputClosed = true;
    }
    return !fOutputClosed;
}
