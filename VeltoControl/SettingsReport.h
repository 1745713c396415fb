#pragma once

// What veltoctl prints about the settings: `status` in words and units or as one JSON
// object, and `watch`'s one line (or one JSON object) per change.
//
// The JSON shape is stable; scripts may rely on it. Levels are decibels as decimal
// numbers, flags booleans, the resolution the number of bits:
//
//   status:  {"connected": true, "server": true, "firmware": "1.08", "source": "device",
//             "settings": {"output-left": -12.0, "output-right": -12.0, "link": true,
//                          "mute": false, "input": 18.0, "resolution": 24}}
//   watch:   {"event": "start", "connected": …, "firmware": …, "source": …, "settings": {…}}
//            {"event": "change", "key": "input", "value": 6.5, "source": "device"}
//            {"event": "connected", "firmware": "1.08"}
//            {"event": "disconnected"}
//
// "source" is "device" (read from the connected Velto), "file" (the saved settings) or
// "defaults" (no complete settings file yet); "firmware" is null when unknown.

#include "Shared/PreferenceData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SettingsReport {
public:
    struct Situation {
        bool server = false;
        bool connected = false;
        std::optional<uint32_t> firmware;
        std::string source; // "device", "file" or "defaults"
    };

    static std::string statusText(const Situation& situation, const PreferenceData& record);
    static std::string statusJson(const Situation& situation, const PreferenceData& record);

    // The lines of the changes from `before` to `after`, one per setting that differs.
    static std::vector<std::string> changeLines(const PreferenceData& before,
                                                const PreferenceData& after,
                                                const std::string& source, bool json);
    // One line in words and units for each of the record's keys in `keys` (kPrefKey…).
    static std::string settingLines(const PreferenceData& record, unsigned keys);
    static std::string startJson(const Situation& situation, const PreferenceData& record);
    static std::string connectedLine(std::optional<uint32_t> firmware, bool json);
    static std::string disconnectedLine(bool json);

    // A USB BCD release number as the pane shows it: 0x0108 is "1.08", 0x1234 "12.34".
    static std::string firmwareText(uint32_t bcd);
};
