/*
 * Carries volume levels and the mute between a settings record and up to three ALSA controls.
 * open() looks the controls up once and keeps those it finds; the other methods go through them
 * and pass over a setting whose control is absent. Levels are converted to raw values on the way
 * out, and on the way in the raw value is compared with what the kept level would be written as.
 * The first control that fails ends a read or an apply.
 */
#include "VeltoMixer.h"

#include "AlsaControlTable.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace IOKitServer {

namespace {

// These numbers serve both as the record's volume index and as writeVolume's channel.
constexpr int kInput = 0;
constexpr int kLeft = 1;
constexpr int kRight = 2;
// In 1/64 dB the output spans -4096 to 0 and the input 0 to 3072.
constexpr int32_t kLowestOutputLevel = -64 * 64; // -64 dB
constexpr int32_t kHighestOutputLevel = 0;
constexpr int32_t kLowestInputLevel = 0;
constexpr int32_t kHighestInputLevel = 48 * 64; // +48 dB

// The order of the names is their priority: the first one found on the card wins.
std::optional<AlsaControl> firstOf(snd_ctl_t* card, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (auto control = AlsaControl::find(card, name)) {
            return control;
        }
    }
    return std::nullopt;
}

// A plain narrowing would wrap: 40000 would become -25536, where the clamp gives 32767.
int16_t clampedLevel(int32_t level) {
    return static_cast<int16_t>(std::clamp<int32_t>(level, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

// The record's level while the control shows what that level is written as and the
// level lies within the control's dB range; otherwise the control's own level, so that a
// level the control clamped reads back clamped. None when the control's value has no
// level (the read then fails: a level never stands in for a gain that is not known).
std::optional<int16_t> followed(const AlsaControl& control, long raw, int16_t kept) {
    const auto lowest = control.levelFromRaw(control.minimum());
    const auto highest = control.levelFromRaw(control.maximum());
    const auto own = control.levelFromRaw(raw);
    if (!lowest || !highest || !own) {
        return std::nullopt;
    }
    // Suppose -650 and -640 are both written as raw 10, and -640 is the level of raw 10. A kept
    // -650 is returned while the control shows 10; once it shows 11, the level of 11 is.
    if (kept >= *lowest && kept <= *highest && control.rawFromLevel(kept) == raw) {
        return kept;
    }
    return clampedLevel(*own);
}

} // namespace

VeltoMixer::VeltoMixer(int card, AlsaControlHandle handle)
    : fCard(card), fHandle(std::move(handle)) {}

Platform::ErrorOr<std::unique_ptr<VeltoMixer>> VeltoMixer::open(int card) {
    AlsaControlHandle handle = TRY(openAlsaControl(card, false));
    std::unique_ptr<VeltoMixer> mixer(new VeltoMixer(card, std::move(handle)));
    snd_ctl_t* ctl = mixer->fHandle.get();
    mixer->fOutput = firstOf(ctl, AlsaControlTable::outputVolumeNames());
    // The candidate names for the switch depend on the volume control's name, so the output volume
    // has to be looked up first.
    mixer->fOutputSwitch = firstOf(
        ctl, AlsaControlTable::outputSwitchNames(mixer->fOutput ? mixer->fOutput->name() : ""));
    mixer->fInput = firstOf(ctl, AlsaControlTable::inputVolumeNames());
    // The pane's ranges, for a control that has no dB scale of its own.
    if (mixer->fOutput) {
        mixer->fOutput->assumeLevelRange(kLowestOutputLevel, kHighestOutputLevel);
    }
    if (mixer->fInput) {
        mixer->fInput->assumeLevelRange(kLowestInputLevel, kHighestInputLevel);
    }
    return mixer;
}

bool VeltoMixer::usesControl(unsigned int numid) const {
    for (const auto* control : {&fOutput, &fOutputSwitch, &fInput}) {
        if (control->has_value() && (*control)->numid() == numid) {
            return true;
        }
    }
    return false;
}

Platform::ErrorOr<void> VeltoMixer::read(SettingsRecord& kept) const {
    // Taken whole or not at all.
    SettingsRecord record = kept;
    snd_ctl_t* ctl = fHandle.get();
    if (fOutput) {
        const std::vector<long> values = TRY(fOutput->read(ctl));
        // A control with one channel supplies both sides.
        const long right = values.size() > 1 ? values[1] : values[0];
        const auto left = followed(*fOutput, values[0], record.volume(kLeft));
        const auto rightLevel = followed(*fOutput, right, record.volume(kRight));
        if (!left || !rightLevel) {
            return Platform::Error::fromCode(EIO, fOutput->name() + " shows no level");
        }
        record.setVolume(kLeft, *left);
        record.setVolume(kRight, *rightLevel);
    }
    if (fOutputSwitch) {
        const std::vector<long> values = TRY(fOutputSwitch->read(ctl));
        // Byte 6 holds the mute, the inverse of the switch: a switch at 0 is stored as 1. The
        // first channel alone decides, while writeMute sets each channel.
        record.setByte(6, values[0] == 0 ? 1 : 0);
    }
    if (fInput) {
        const std::vector<long> values = TRY(fInput->read(ctl));
        const auto input = followed(*fInput, values[0], record.volume(kInput));
        if (!input) {
            return Platform::Error::fromCode(EIO, fInput->name() + " shows no level");
        }
        record.setVolume(kInput, *input);
    }
    kept = record;
    return {};
}

std::vector<long> VeltoMixer::outputValues(int16_t left, int16_t right) const {
    // Channels after the second keep the left level: four channels get left, right, left, left.
    std::vector<long> values(fOutput->channels(), fOutput->rawFromLevel(left));
    if (values.size() > 1) {
        values[1] = fOutput->rawFromLevel(right);
    }
    return values;
}

Platform::ErrorOr<void> VeltoMixer::writeVolume(int channel, int16_t level) const {
    snd_ctl_t* ctl = fHandle.get();
    if (channel == kInput) {
        if (!fInput) {
            return {};
        }
        return fInput->write(ctl,
                             std::vector<long>(fInput->channels(), fInput->rawFromLevel(level)));
    }
    if (!fOutput) {
        return {};
    }
    // The whole list of values is written back, so the current one is read first and the other
    // side returns with its raw value unchanged.
    std::vector<long> values = TRY(fOutput->read(ctl));
    // A mono control takes either side; a stereo one only the side named.
    const size_t index = channel == kRight && values.size() > 1 ? 1 : 0;
    values[index] = fOutput->rawFromLevel(level);
    return fOutput->write(ctl, values);
}

Platform::ErrorOr<void> VeltoMixer::writeMute(bool mute) const {
    if (!fOutputSwitch) {
        return {};
    }
    return fOutputSwitch->write(fHandle.get(),
                                std::vector<long>(fOutputSwitch->channels(), mute ? 0 : 1));
}

Platform::ErrorOr<void> VeltoMixer::apply(const SettingsRecord& record) const {
    snd_ctl_t* ctl = fHandle.get();
    if (fOutput) {
        // There is no rollback: when a later write fails, the earlier ones stay on the card. The
        // mute comes last and is not written after a failed volume.
        TRY(fOutput->write(ctl, outputValues(record.volume(kLeft), record.volume(kRight))));
    }
    if (fInput) {
        TRY(fInput->write(ctl, std::vector<long>(fInput->channels(),
                                                 fInput->rawFromLevel(record.volume(kInput)))));
    }
    return writeMute(record.isOutputMute() != 0);
}

std::vector<VeltoMixer::ControlReading> VeltoMixer::readControls() const {
    std::vector<ControlReading> readings;
    const std::pair<const char*, const std::optional<AlsaControl>*> inUse[] = {
        {"output", &fOutput}, {"output switch", &fOutputSwitch}, {"input", &fInput}};
    for (const auto& [use, control] : inUse) {
        if (control->has_value()) {
            // A failed read is listed with its error instead of ending the list. The pointer leads
            // to this mixer's own member, so a reading must not outlive the mixer.
            readings.push_back({use, &**control, (*control)->read(fHandle.get())});
        }
    }
    return readings;
}

} // namespace IOKitServer
