/*
 * Looks up a mixer element once, keeps its id, range and scale, and uses them to read and write
 * channel values and to convert between raw values and levels. The card handle is passed to each
 * call that needs it and is not kept. Conversions go through the dB scale when find() got one, and
 * otherwise along a straight line over the assumed level range, so assumeLevelRange() must come
 * before them if its defaults do not fit.
 */
#include "AlsaControl.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace IOKitServer {

namespace {

// The largest dB scale read: a DB_RANGE of forty items fits (the kernel gives none of a
// scale that does not fit, and the control then has none).
constexpr size_t kScaleWords = 256;
// A level step is 1/64 dB and the scale counts in 0.01 dB, so one step is 1.5625 scale units:
// level -640 (-10 dB) becomes -1000.
constexpr double kCentiDecibelsPerLevel = 100.0 / 64.0;

} // namespace

std::optional<AlsaControl> AlsaControl::find(snd_ctl_t* card, const std::string& name) {
    auto allocated = allocateAlsaObject<snd_ctl_elem_info_free>(snd_ctl_elem_info_malloc);
    if (!allocated) {
        return std::nullopt;
    }
    const auto info = allocated.releaseValue();
    snd_ctl_elem_info_set_interface(info.get(), SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_info_set_name(info.get(), name.c_str());
    snd_ctl_elem_info_set_index(info.get(), 0);
    if (snd_ctl_elem_info(card, info.get()) < 0) {
        return std::nullopt;
    }
    const snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info.get());
    if (type != SND_CTL_ELEM_TYPE_INTEGER && type != SND_CTL_ELEM_TYPE_BOOLEAN) {
        return std::nullopt;
    }
    AlsaControl control;
    control.fName = name;
    control.fNumid = snd_ctl_elem_info_get_numid(info.get());
    control.fChannels = snd_ctl_elem_info_get_count(info.get());
    control.fIsSwitch = type == SND_CTL_ELEM_TYPE_BOOLEAN;
    // A switch gets its range by hand, since alsa-lib's minimum and maximum getters are meant for
    // integer elements.
    control.fMinimum = control.fIsSwitch ? 0 : snd_ctl_elem_info_get_min(info.get());
    control.fMaximum = control.fIsSwitch ? 1 : snd_ctl_elem_info_get_max(info.get());
    // The later clamps to these bounds need the minimum not to exceed the maximum; std::clamp is
    // undefined otherwise.
    if (control.fChannels == 0 || control.fMaximum < control.fMinimum) {
        return std::nullopt;
    }
    // The scale is optional: if the allocation, the read or the parse fails, the control is still
    // returned and converts linearly.
    if (!control.fIsSwitch && snd_ctl_elem_info_is_tlv_readable(info.get())) {
        auto id = allocateAlsaObject<snd_ctl_elem_id_free>(snd_ctl_elem_id_malloc);
        std::vector<unsigned int> words(kScaleWords);
        if (id) {
            control.fillID(id->get());
            // The size is passed in bytes, not words.
            if (snd_ctl_elem_tlv_read(card, id->get(), words.data(),
                                      static_cast<unsigned int>(words.size() * sizeof(unsigned))) >=
                0) {
                control.fScale =
                    DecibelScale::parse(std::vector<uint32_t>(words.begin(), words.end()),
                                        control.fMinimum, control.fMaximum);
            }
        }
    }
    return control;
}

void AlsaControl::fillID(snd_ctl_elem_id_t* id) const {
    snd_ctl_elem_id_set_numid(id, fNumid);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, fName.c_str());
}

Platform::ErrorOr<Platform::CHandle<snd_ctl_elem_value_t, snd_ctl_elem_value_free>>
AlsaControl::valueObject() const {
    auto value = TRY(allocateAlsaObject<snd_ctl_elem_value_free>(snd_ctl_elem_value_malloc));
    const auto id = TRY(allocateAlsaObject<snd_ctl_elem_id_free>(snd_ctl_elem_id_malloc));
    fillID(id.get());
    snd_ctl_elem_value_set_id(value.get(), id.get());
    return value;
}

Platform::ErrorOr<std::vector<long>> AlsaControl::read(snd_ctl_t* card) const {
    const auto value = TRY(valueObject());
    if (const int error = snd_ctl_elem_read(card, value.get()); error < 0) {
        return Platform::Error::fromCode(error, "cannot read " + fName);
    }
    std::vector<long> values(fChannels);
    for (unsigned int channel = 0; channel < fChannels; ++channel) {
        values[channel] = fIsSwitch ? snd_ctl_elem_value_get_boolean(value.get(), channel)
                                    : snd_ctl_elem_value_get_integer(value.get(), channel);
    }
    return values;
}

Platform::ErrorOr<void> AlsaControl::write(snd_ctl_t* card, const std::vector<long>& values) const {
    const auto value = TRY(valueObject());
    for (unsigned int channel = 0; channel < fChannels && channel < values.size(); ++channel) {
        // Clamping holds a switch to 0 or 1 and a volume to its own range. Values beyond the last
        // channel are ignored.
        const long v = std::clamp(values[channel], fMinimum, fMaximum);
        if (fIsSwitch) {
            snd_ctl_elem_value_set_boolean(value.get(), channel, static_cast<int>(v));
        } else {
            snd_ctl_elem_value_set_integer(value.get(), channel, v);
        }
    }
    if (const int error = snd_ctl_elem_write(card, value.get()); error < 0) {
        return Platform::Error::fromCode(error, "cannot write " + fName);
    }
    return {};
}

long AlsaControl::rawFromLevel(int32_t level) const {
    if (fScale) {
        // In whole 0.01 dB, the scale's own unit.
        return fScale->nearestRaw(static_cast<double>(std::lround(level * kCentiDecibelsPerLevel)));
    }
    // The lower bound of 1 avoids dividing by zero when the assumed range is empty. With levels
    // -4096 to 0 and raw values 0 to 100, level -1024 gives the fraction 0.75 and so raw 75.
    const double span = std::max(1, fAssumedHighest - fAssumedLowest);
    const double fraction = std::clamp((level - fAssumedLowest) / span, 0.0, 1.0);
    const long raw = fMinimum + std::lround(fraction * (static_cast<double>(fMaximum) - fMinimum));
    return std::clamp(raw, fMinimum, fMaximum);
}

std::optional<int32_t> AlsaControl::levelFromRaw(long raw) const {
    raw = std::clamp(raw, fMinimum, fMaximum);
    if (!fScale) {
        // The inverse of the line in rawFromLevel(): raw 75 of 0 to 100 over levels -4096 to 0
        // gives -4096 + 3072 = -1024. A control with a single raw value gets span 1, fraction 0
        // and the lowest level.
        const double span = std::max(1.0, static_cast<double>(fMaximum) - fMinimum);
        const double fraction = (static_cast<double>(raw) - fMinimum) / span;
        return fAssumedLowest +
               static_cast<int32_t>(std::lround(fraction * (fAssumedHighest - fAssumedLowest)));
    }
    const auto centi = fScale->centiDecibels(raw);
    if (!centi) {
        return std::nullopt;
    }
    // Far beyond any level a setting holds; the caller clamps.
    const double level = std::clamp(*centi / kCentiDecibelsPerLevel, -1e9, 1e9);
    // The clamp keeps the rounded value within int32_t, so the cast cannot overflow; -1000 scale
    // units come back as level -640.
    return static_cast<int32_t>(std::lround(level));
}

} // namespace IOKitServer
