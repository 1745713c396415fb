/*
 * Keeps the settings as a plain run of bytes, so one storage serves both whole-record copies and
 * access to single properties. property and setProperty map an identifier to its place in the
 * bytes, using volume and setVolume for the 16-bit levels. Values are cut to the width of their
 * field, not checked against a range.
 */
#include "SettingsRecord.h"

#include "VeltoDriverInterface.h"

namespace IOKitServer {

SettingsRecord::SettingsRecord() {
    fBytes.fill(0);
    setVolume(0, 1152);
    setVolume(1, 0);
    setVolume(2, 0);
    fBytes[6] = 0; // mute
    fBytes[7] = 1; // linked
    fBytes[8] = 1; // bit depth
    fBytes[9] = 0; // fixed on load
}

// Copies two bytes from 2 * channel, which needs no alignment. channel must be 0 to 2: 3 would
// reach the mute and link bytes.
int16_t SettingsRecord::volume(int channel) const {
    int16_t level = 0;
    std::memcpy(&level, fBytes.data() + 2 * channel, sizeof(level));
    return level;
}

void SettingsRecord::setVolume(int channel, int16_t level) {
    std::memcpy(fBytes.data() + 2 * channel, &level, sizeof(level));
}

std::optional<uint32_t> SettingsRecord::property(uint32_t id) const {
    switch (static_cast<VeltoProperty>(id)) {
    case VeltoProperty::OutputLink:
        return isOutputLinked();
    case VeltoProperty::OutputMute:
        return isOutputMute();
    case VeltoProperty::OutputLeftVolume:
        // Widening through int32_t keeps the sign: a level of -256 becomes 0xFFFFFF00, not
        // 0x0000FF00.
        return static_cast<uint32_t>(static_cast<int32_t>(volume(1)));
    case VeltoProperty::OutputRightVolume:
        return static_cast<uint32_t>(static_cast<int32_t>(volume(2)));
    case VeltoProperty::InputVolume:
        return static_cast<uint32_t>(static_cast<int32_t>(volume(0)));
    default:
        return std::nullopt;
    }
}

bool SettingsRecord::setProperty(uint32_t id, uint32_t value) {
    // The device stores what it is given: flags as their low byte, volumes as the low
    // 16 bits of the word.
    switch (static_cast<VeltoProperty>(id)) {
    case VeltoProperty::OutputLink:
        // 2 is stored and read back as 2, not turned into 1, while 256 becomes 0.
        fBytes[7] = static_cast<uint8_t>(value);
        return true;
    case VeltoProperty::OutputMute:
        fBytes[6] = static_cast<uint8_t>(value);
        return true;
    case VeltoProperty::OutputLeftVolume:
        // For example, 0x0001FF00 is masked to 0xFF00 and stored as -256.
        setVolume(1, static_cast<int16_t>(value & 0xFFFF));
        return true;
    case VeltoProperty::OutputRightVolume:
        setVolume(2, static_cast<int16_t>(value & 0xFFFF));
        return true;
    case VeltoProperty::InputVolume:
        setVolume(0, static_cast<int16_t>(value & 0xFFFF));
        return true;
    default:
        return false;
    }
}

} // namespace IOKitServer
