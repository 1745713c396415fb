#pragma once

// The Velto's settings as a sound card's ALSA controls hold them (AlsaControlTable):
// the three volumes as levels in 1/64 dB, converted through each control's dB scale and
// clamped to its range, and the output mute as the playback switch turned off. A
// setting the card has no control for is not touched here: the driver keeps it.

#include "AlsaControl.h"
#include "AlsaControlHandle.h"
#include "SettingsRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace IOKitServer {

class VeltoMixer {
public:
    // The card's mixer, or null (with the error in words) when the card cannot be opened.
    static std::unique_ptr<VeltoMixer> open(int card, std::string& error);

    int card() const { return fCard; }
    bool hasOutputVolume() const { return fOutput.has_value(); }
    bool hasOutputSwitch() const { return fOutputSwitch.has_value(); }
    bool hasInputVolume() const { return fInput.has_value(); }

    // Brings the record's volumes and mute in line with the controls. A level the record
    // holds stays as it is while the control shows the raw value that level was written
    // as, so a level survives the round trip through a coarser control. An IOReturn.
    int32_t read(SettingsRecord& record) const;
    // One setting: channel 0 input, 1 output left, 2 output right.
    int32_t writeVolume(int channel, int16_t level) const;
    int32_t writeMute(bool mute) const;
    // Every setting of the record that has a control.
    int32_t apply(const SettingsRecord& record) const;

    // The numids of the controls in use, so that an event can be told apart.
    bool usesControl(unsigned int numid) const;

    // What the card's controls in use show now, for people reading the server's state:
    // `use` is "output", "output switch" or "input"; `error` is ALSA's, 0 when read.
    struct ControlReading {
        std::string use;
        const AlsaControl* control = nullptr;
        std::vector<long> values;
        int error = 0;
    };
    std::vector<ControlReading> readControls() const;

private:
    VeltoMixer(int card, AlsaControlHandle handle);
    // The output control's raw values for the left and right levels.
    std::vector<long> outputValues(int16_t left, int16_t right) const;

    int fCard;
    AlsaControlHandle fHandle;
    std::optional<AlsaControl> fOutput;
    std::optional<AlsaControl> fOutputSwitch;
    std::optional<AlsaControl> fInput;
};

} // namespace IOKitServer
