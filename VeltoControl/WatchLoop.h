#pragma once

// `veltoctl watch`: the pane's 0.1-second poll and 3-second connection check, printing
// a line for each setting that changed instead of moving a control. While a Velto is
// connected the device's record is read (a change on its knob, by ALSA, by a pane or by
// another veltoctl lands there); without one, the saved settings file. Runs until SIGINT
// or SIGTERM, or until the reader of standard output has gone.

#include "VeltoControl/SettingsReport.h"
#include "VeltoControl/VeltoControl.h"

#include <cstdio>

class WatchLoop {
public:
    // `control` has made its first connection attempt.
    WatchLoop(VeltoControl& control, bool json, std::FILE* out);

    // The exit status: 0 after an orderly stop.
    int Run();

private:
    SettingsReport::Situation Look();
    void Tick();
    void CheckConnection();
    bool Print(const std::string& line);
    bool ReaderGone() const;

    VeltoControl& fControl;
    const bool fJson;
    std::FILE* fOut;
    PreferenceData fLast{};
    bool fOutputClosed = false;
};
