#pragma once

// One mixer element of a sound card, found by its name: its id, its channels and value
// range and, for a volume, its dB scale (the TLV the driver gives it, DecibelScale), read
// once when it is found. A scale that does not validate counts as none.

#include "AlsaControlHandle.h"
#include "DecibelScale.h"

#include <System/ErrorOr.h>

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace IOKitServer {

class AlsaControl {
public:
    // The mixer element `name` (index 0) of the card, or none when the card has no such
    // element, or it is neither an integer nor a boolean.
    static std::optional<AlsaControl> find(snd_ctl_t* card, const std::string& name);

    const std::string& name() const { return fName; }
    unsigned int numid() const { return fNumid; }
    unsigned int channels() const { return fChannels; }
    bool isSwitch() const { return fIsSwitch; }
    long minimum() const { return fMinimum; }
    long maximum() const { return fMaximum; }
    bool hasDecibelScale() const { return fScale.has_value(); }

    // The raw values, one per channel; the error alsa-lib gave when the read fails.
    Platform::ErrorOr<std::vector<long>> read(snd_ctl_t* card) const;
    Platform::ErrorOr<void> write(snd_ctl_t* card, const std::vector<long>& values) const;

    // A level in 1/64 dB as the raw value nearest to it on the dB scale, clamped to the
    // control's range; and back, rounded to the nearest 1/64 dB (none when the raw value
    // has no gain on the scale).
    long rawFromLevel(int32_t level) const;
    std::optional<int32_t> levelFromRaw(long raw) const;
    // The levels that a control without a dB scale is taken to span, evenly, from its
    // lowest raw value to its highest (the setting's own range).
    void assumeLevelRange(int32_t lowest, int32_t highest) {
        fAssumedLowest = lowest;
        fAssumedHighest = highest;
    }

private:
    AlsaControl() = default;
    void fillID(snd_ctl_elem_id_t* id) const;
    // A value object that names this control, for a read or a write.
    Platform::ErrorOr<Platform::CHandle<snd_ctl_elem_value_t, snd_ctl_elem_value_free>>
    valueObject() const;

    std::string fName;
    unsigned int fNumid = 0;
    unsigned int fChannels = 0;
    bool fIsSwitch = false;
    long fMinimum = 0;
    long fMaximum = 0;
    std::optional<DecibelScale> fScale;
    int32_t fAssumedLowest = -64 * 64;
    int32_t fAssumedHighest = 0;
};

} // namespace IOKitServer
