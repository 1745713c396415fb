/*
 * Turns a settings record and what is known of the connection into the text and JSON that veltoctl
 * prints. Settings() lays the record out as a table, and the status text, setting lines and change
 * lines are read off it, so they agree on names, order and units. The functions keep no state and
 * print nothing: the caller writes out the strings they return.
 */
#include "VeltoControl/SettingsReport.h"

#include "VeltoControl/DecibelLevel.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

using nlohmann::ordered_json;

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

int Resolution(const PreferenceData& record) {
    return record.bitDepth != 0 ? 24 : 16;
}

// ordered_json keeps keys in the order they are first assigned, so the order of these lines is the
// order in the output. A stored level of -800 comes out as -12.5.
ordered_json SettingsJson(const PreferenceData& record) {
    ordered_json settings;
    settings["output-left"] = DecibelLevel::decibels(record.volume[kChannelOutputLeft]);
    settings["output-right"] = DecibelLevel::decibels(record.volume[kChannelOutputRight]);
    settings["link"] = record.isOutputLinked != 0;
    settings["mute"] = record.isOutputMute != 0;
    settings["input"] = DecibelLevel::decibels(record.volume[kChannelInput]);
    settings["resolution"] = Resolution(record);
    return settings;
}

// A default-built ordered_json is null, so an unknown version still has its key in the object.
ordered_json FirmwareJson(std::optional<uint32_t> firmware) {
    return firmware ? ordered_json(SettingsReport::firmwareText(*firmware)) : ordered_json();
}

ordered_json SituationJson(const SettingsReport::Situation& situation,
                           const PreferenceData& record) {
    ordered_json object;
    object["connected"] = situation.connected;
    object["server"] = situation.server;
    object["firmware"] = FirmwareJson(situation.firmware);
    object["source"] = situation.source;
    object["settings"] = SettingsJson(record);
    return object;
}

std::string Line(const ordered_json& object) {
    // Invalid UTF-8 cannot come from the settings, but is replaced rather than thrown.
    return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

struct Setting {
    const char* key;
    std::string text;   // in words and units
    ordered_json value; // as JSON
    unsigned saved;     // the file's key it is saved under
};

// The rows come in the same order for every record; changeLines() relies on that when it pairs two
// tables by index. Each name looked up in `json` must be one SettingsJson() sets, because
// operator[] on a const object cannot add a missing key.
std::vector<Setting> Settings(const PreferenceData& record) {
    const ordered_json json = SettingsJson(record);
    auto level = [&](int channel) { return DecibelLevel::format(record.volume[channel]); };
    return {
        {"output-left", level(kChannelOutputLeft), json["output-left"], kPrefKeyOutputLeft},
        {"output-right", level(kChannelOutputRight), json["output-right"], kPrefKeyOutputRight},
        {"link", OnOff(record.isOutputLinked != 0), json["link"], kPrefKeyLinked},
        {"mute", OnOff(record.isOutputMute != 0), json["mute"], kPrefKeyMute},
        {"input", level(kChannelInput), json["input"], kPrefKeyInput},
        {"resolution", std::to_string(Resolution(record)) + "-bit", json["resolution"],
         kPrefKeyBitDepth},
    };
}

} // namespace

// Each nibble of the low 16 bits is one digit; higher bits are ignored. 0x0250 splits into 0, 2, 5
// and 0 and gives "2.50". Only the first digit is dropped when zero, so 0x0050 gives "0.50".
std::string SettingsReport::firmwareText(uint32_t bcd) {
    const unsigned d3 = (bcd >> 12) & 0xF;
    const unsigned d2 = (bcd >> 8) & 0xF;
    const unsigned d1 = (bcd >> 4) & 0xF;
    const unsigned d0 = bcd & 0xF;
    char text[32];
    if (d3 != 0) {
        std::snprintf(text, sizeof(text), "%u%u.%u%u", d3, d2, d1, d0);
    } else {
        std::snprintf(text, sizeof(text), "%u.%u%u", d2, d1, d0);
    }
    return text;
}

std::string SettingsReport::statusText(const Situation& situation, const PreferenceData& record) {
    std::string text;
    if (situation.connected) {
        text = "A Velto is connected (firmware " +
               (situation.firmware ? firmwareText(*situation.firmware) : std::string("unknown")) +
               "); its settings:\n";
    } else {
        text = situation.server ? "No Velto is connected"
                                : "No Velto is connected (no I/O Kit server answers)";
        // Only "defaults" is told apart here; any other source is worded as saved settings.
        text += situation.source == "defaults"
                    ? "; no settings are saved yet, the defaults:\n"
                    : "; the saved settings, applied when a Velto is next plugged in:\n";
    }
    for (const Setting& setting : Settings(record)) {
        char line[80];
        std::snprintf(line, sizeof(line), "  %-13s %s\n", setting.key, setting.text.c_str());
        text += line;
    }
    return text;
}

std::string SettingsReport::settingLines(const PreferenceData& record, unsigned keys) {
    std::string text;
    for (const Setting& setting : Settings(record)) {
        // `keys` is a bit mask. The lines follow the table's order, not that of the command line,
        // and a mask of 0 gives an empty string.
        if ((keys & setting.saved) != 0) {
            text += std::string(setting.key) + " " + setting.text + "\n";
        }
    }
    return text;
}

std::string SettingsReport::statusJson(const Situation& situation, const PreferenceData& record) {
    return Line(SituationJson(situation, record)) + "\n";
}

std::string SettingsReport::startJson(const Situation& situation, const PreferenceData& record) {
    ordered_json object;
    object["event"] = "start";
    // update() appends the situation's keys after "event", which therefore stays first in the
    // line.
    object.update(SituationJson(situation, record));
    return Line(object) + "\n";
}

std::vector<std::string> SettingsReport::changeLines(const PreferenceData& before,
                                                     const PreferenceData& after,
                                                     const std::string& source, bool json) {
    const std::vector<Setting> old = Settings(before);
    const std::vector<Setting> now = Settings(after);
    std::vector<std::string> lines;
    for (size_t i = 0; i < now.size(); ++i) {
        // Converted values are compared, so a flag that goes from 1 to 2 is still true and gives
        // no line. Linked outputs that move together from 0 to -64 give two lines: "output-left
        // -1.00 dB", then "output-right -1.00 dB".
        if (old[i].value == now[i].value) {
            continue;
        }
        if (json) {
            ordered_json object;
            object["event"] = "change";
            object["key"] = now[i].key;
            object["value"] = now[i].value;
            object["source"] = source;
            lines.push_back(Line(object) + "\n");
        } else {
            lines.push_back(std::string(now[i].key) + " " + now[i].text + "\n");
        }
    }
    return lines;
}

std::string SettingsReport::connectedLine(std::optional<uint32_t> firmware, bool json) {
    if (json) {
        ordered_json object;
        object["event"] = "connected";
        object["firmware"] = FirmwareJson(firmware);
        return Line(object) + "\n";
    }
    return "connected: a Velto, firmware " +
           (firmware ? firmwareText(*firmware) : std::string("unknown")) + "\n";
}

std::string SettingsReport::disconnectedLine(bool json) {
    if (json) {
        // The inner braces form a key and its value, so this builds an object; a single pair of
        // braces would build an array of two strings.
        return Line(ordered_json{{"event", "disconnected"}}) + "\n";
    }
    return "disconnected: no Velto; the saved settings apply\n";
}
