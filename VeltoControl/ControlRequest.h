#pragma once

// What one command line asks of veltoctl, once it has been read and checked: the
// command, its options and, for `set`, the changes in the order given.

#include <string>
#include <vector>

enum class ControlCommand { Status, Set, Restore, Watch, Help, Version };

enum class SettingKey { OutputLeft, OutputRight, Output, Input, Mute, Link, Resolution };

// A level in 1/64 dB for the volumes; 0 or 1 for link and mute (kToggle for mute's
// toggle); 16 or 24 for the resolution.
struct SettingChange {
    static constexpr int kToggle = 2;
    SettingKey key;
    int value;
    bool operator==(const SettingChange&) const = default;
};

struct ControlRequest {
    ControlCommand command = ControlCommand::Status;
    bool json = false;
    std::vector<SettingChange> changes;
};

// The name a key has on the command line and in the JSON output.
const char* SettingKeyName(SettingKey key);
