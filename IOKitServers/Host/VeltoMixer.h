#pragma once

// The Velto's settings as a sound card's ALSA controls hold them (AlsaControlTable):
// the three volumes as levels in 1/64 dB, converted through each control's dB scale and
// clamped to its range, and the output mute as the playback switch turned off. A
// setting the card has no control for is not touched here: the driver keeps it.

#include "AlsaControl.h"
#include "AlsaControlHandle.h"
#include "SettingsRecord.h"

#include <System/ErrorOr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace IOKitServer {

class VeltoMixer {
public:
    // The card's mixer; an error when the card cannot be opened.
    static Platform::ErrorOr<std::unique_ptr<VeltoMixer>> open(int card);

    int card() const { return fCard; }
    bool hasOutputVolume() const { return fOutput.has_value(); }
    bool hasOutputSwitch() const { return fOutputSwitch.has_value(); }
    bool hasInputVolume() const { return fInput.has_value(); }

    // Brings the record's volumes and mute in line with the controls. A level the record
    // holds stays as it is while the control shows the raw value that level was written
    // as, so a level survives the round trip through a coarser control. The record is
    // left as it was when a control cannot be read (EIO: a value with no level).
    Platform::ErrorOr<void> read(SettingsRecord& record) const;
    // One setting: channel 0 input, 1 output left, 2 output right.
    Platform::ErrorOr<void> writeVolume(int channel, int16_t level) const;
    Platform::ErrorOr<void> writeMute(bool mute) const;
    // Every setting of the record that has a control.
    Platform::ErrorOr<void> apply(const SettingsRecord& record) const;

    // The numids of the controls in use, so that an event can be told apart.
    bool usesControl(unsigned int numid) const;

    // What the card's controls in use show now, for people reading the server's state:
    // `use` is "output", "output switch" or "input".
    struct ControlReading {
        std::string use;
        const AlsaControl* control = nullptr;
        Platform::ErrorOr<std::vector<long>> values;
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
