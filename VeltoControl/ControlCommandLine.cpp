/*
 * Turns the words of the veltoctl command line into a ControlRequest, or into one error text when
 * something does not fit. parse() finds the command and collects the words after it; for "set" it
 * hands them to parseChanges(), which splits them into keys and values and has parseChange() check
 * each pair against the key table. The first error ends the parse and is passed up unchanged, so a
 * request never carries only part of its changes. Nothing is applied here, and no state is kept
 * between calls.
 */
#include "VeltoControl/ControlCommandLine.h"

#include "VeltoControl/DecibelLevel.h"

#include "Shared/PreferenceData.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

// The count must match the rows: spare elements would hold a null name, which parseChange() would
// then compare with a string.
constexpr std::array<std::pair<const char*, SettingKey>, 7> kKeys{{
    {"output-left", SettingKey::OutputLeft},
    {"output-right", SettingKey::OutputRight},
    {"output", SettingKey::Output},
    {"input", SettingKey::Input},
    {"mute", SettingKey::Mute},
    {"link", SettingKey::Link},
    {"resolution", SettingKey::Resolution},
}};

// Written by hand from kKeys for the error texts, so a new key has to be added to both, and to
// usage().
const char kKeyList[] = "output-left, output-right, output, input, mute, link, resolution";

// Values are echoed back in errors; a long or odd one is shortened rather than repeated.
std::string Quoted(const std::string& value) {
    std::string shown;
    for (char c : value.substr(0, 32)) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and turn
        // into '?'; with it, UTF-8 text passes unchanged.
        shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    }
    return "\"" + shown + (value.size() > 32 ? "...\"" : "\"");
}

// The prefix is added where an error arises; callers return the text as it is, so it appears once.
std::string Error(const std::string& text) {
    return "veltoctl: " + text;
}

// Serves only to look up a level's range. Output means both channels and takes the left one's
// range through the default case.
int ChannelOf(SettingKey key) {
    switch (key) {
    case SettingKey::Input:
        return kChannelInput;
    case SettingKey::OutputRight:
        return kChannelOutputRight;
    default:
        return kChannelOutputLeft;
    }
}

// The result shares one int with the marker kToggle, because the present state that a toggle would
// reverse is not known here.
std::optional<int> Switch(const std::string& value, bool toggle) {
    if (value == "on" || value == "1") {
        return 1;
    }
    if (value == "off" || value == "0") {
        return 0;
    }
    if (toggle && value == "toggle") {
        return SettingChange::kToggle;
    }
    return std::nullopt;
}

// Compares whole words, so "24", "24-bit" and "24bit" give 24, while "024" or "24 bit" give
// nothing.
std::optional<int> Resolution(const std::string& value) {
    for (int bits : {16, 24}) {
        const std::string number = std::to_string(bits);
        if (value == number || value == number + "-bit" || value == number + "bit") {
            return bits;
        }
    }
    return std::nullopt;
}

std::optional<ControlCommand> CommandNamed(const std::string& word) {
    if (word == "status") {
        return ControlCommand::Status;
    }
    if (word == "set") {
        return ControlCommand::Set;
    }
    if (word == "restore") {
        return ControlCommand::Restore;
    }
    if (word == "watch") {
        return ControlCommand::Watch;
    }
    if (word == "help" || word == "--help" || word == "-h") {
        return ControlCommand::Help;
    }
    if (word == "--version" || word == "-V") {
        return ControlCommand::Version;
    }
    return std::nullopt;
}

} // namespace

const char* SettingKeyName(SettingKey key) {
    for (const auto& [name, known] : kKeys) {
        if (known == key) {
            return name;
        }
    }
    return "?";
}

std::variant<ControlRequest, std::string>
ControlCommandLine::parse(const std::vector<std::string>& words) {
    ControlRequest request;
    std::vector<std::string> rest;
    bool named = false;
    // A pass of its own, so that --help or -h wins wherever it stands, even after words that would
    // be refused, as in "set bogus -h".
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h") {
            request.command = ControlCommand::Help;
            return request;
        }
    }
    for (const std::string& word : words) {
        // After "set" the word is left to the pairs: "set mute on --json" fails as an unknown key.
        // Before the command it is accepted here and judged below.
        if (word == "--json" && (!named || request.command != ControlCommand::Set)) {
            request.json = true;
        } else if (!named) {
            const auto command = CommandNamed(word);
            if (!command) {
                return Error("unknown command " + Quoted(word) + "; see veltoctl --help");
            }
            request.command = *command;
            named = true;
        } else {
            rest.push_back(word);
        }
    }
    const ControlCommand command = request.command;
    // Can be checked only after the loop, since --json may come before the command it belongs to.
    if (request.json && command != ControlCommand::Status && command != ControlCommand::Watch) {
        return Error("--json goes with status and watch only");
    }
    if (command == ControlCommand::Set) {
        auto changes = parseChanges(rest);
        if (auto* error = std::get_if<std::string>(&changes)) {
            return *error;
        }
        request.changes = std::move(std::get<std::vector<SettingChange>>(changes));
    } else if (!rest.empty()) {
        return Error("unexpected " + Quoted(rest.front()) + "; see veltoctl --help");
    }
    return request;
}

std::variant<std::vector<SettingChange>, std::string>
ControlCommandLine::parseChanges(const std::vector<std::string>& pairs) {
    if (pairs.empty()) {
        return Error("set needs at least one KEY VALUE (keys: " + std::string(kKeyList) + ")");
    }
    std::vector<SettingChange> changes;
    // The index moves on by one word for KEY=VALUE and by two for KEY VALUE, so both forms may be
    // mixed in one command.
    for (size_t i = 0; i < pairs.size(); ++i) {
        std::string key = pairs[i];
        std::string value;
        if (const size_t equals = key.find('='); equals != std::string::npos) {
            // Splits at the first '=': "input=+6.5dB" has it at 5, giving the value "+6.5dB" and
            // then the key "input". The value must be copied before the key is cut.
            value = key.substr(equals + 1);
            key.resize(equals);
        } else if (i + 1 < pairs.size()) {
            // Takes the next word whatever it is: "set mute link on" tries "link" as the value of
            // mute and fails.
            value = pairs[++i];
        } else {
            // A last key without a partner goes on with an empty value, so that parseChange() can
            // report an unknown key before a missing value.
            value.clear();
        }
        auto change = parseChange(key, value);
        if (auto* error = std::get_if<std::string>(&change)) {
            return *error;
        }
        changes.push_back(std::get<SettingChange>(change));
    }
    return changes;
}

std::variant<SettingChange, std::string> ControlCommandLine::parseChange(const std::string& key,
                                                                         const std::string& value) {
    const auto known = std::find_if(kKeys.begin(), kKeys.end(),
                                    [&](const auto& entry) { return key == entry.first; });
    if (known == kKeys.end()) {
        return Error("unknown key " + Quoted(key) + " (keys: " + kKeyList + ")");
    }
    const SettingKey setting = known->second;
    if (value.empty()) {
        return Error(std::string(known->first) + " needs a value");
    }
    std::optional<int> parsed;
    std::string expected;
    switch (setting) {
    case SettingKey::Mute:
        parsed = Switch(value, true);
        expected = "on, off or toggle";
        break;
    case SettingKey::Link:
        parsed = Switch(value, false);
        expected = "on or off";
        break;
    case SettingKey::Resolution:
        parsed = Resolution(value);
        expected = "16 or 24";
        break;
    // The four level keys share this case. A new SettingKey without a case of its own would also
    // be read as decibels.
    default: {
        const DecibelLevel::Range range = DecibelLevel::rangeOf(ChannelOf(setting));
        parsed = DecibelLevel::parse(value, range);
        expected = "a level from " + DecibelLevel::describe(range) + " (steps of 0.25 dB)";
    }
    }
    // Tests for presence, not for zero: "off" parses to 0 and is valid.
    if (!parsed) {
        return Error(std::string(known->first) + " must be " + expected + ", not " + Quoted(value));
    }
    return SettingChange{setting, *parsed};
}

// Fixed text that does not follow kKeys or DecibelLevel::rangeOf(), so changes there must be
// repeated here. A closing parenthesis directly followed by a double quote would end the raw
// string early.
const char* ControlCommandLine::usage() {
    return R"(Usage: veltoctl [status] [--json]
       veltoctl set KEY VALUE [KEY VALUE ...]   (or KEY=VALUE)
       veltoctl restore
       veltoctl watch [--json]
       veltoctl --help | --version

Changes the Velto USB audio interface as its preferences pane does: each change goes
to a connected Velto at once and is saved to the shared settings file. Without a Velto
the change is only saved, and applied when a Velto is next plugged in.

Commands:
  status    whether a Velto is connected, and its six settings (the default)
  set       change settings; several pairs are applied in the order given
  restore   push the saved settings into the connected Velto now
  watch     print one line per change, until Ctrl-C

Keys and values:
  output-left, output-right   -64 dB to 0 dB    (with link on, either moves both)
  output                      -64 dB to 0 dB    (both outputs)
  input                       0 dB to +48 dB
  mute                        on, off or toggle
  link                        on or off         (on brings the louder output down)
  resolution                  16 or 24          (bits per sample)
Levels are decibels ("-12", "-12dB", "+6.5dB"), rounded to steps of 0.25 dB.

Options:
  --json    status and watch print JSON (one object per line for watch)

Examples:
  veltoctl
  veltoctl set output -12dB
  veltoctl set input=+6.5dB mute off
  veltoctl set mute toggle
  veltoctl watch --json

Exit status: 0 done; 1 no Velto connected for a command that needs one, the server
refused, or the settings could not be saved; 2 bad usage or values.
)";
}
