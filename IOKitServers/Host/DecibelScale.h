#pragma once

// A mixer control's dB scale, from the TLV words its driver gives (the kernel's
// sound/tlv.h layout: type, length in bytes, payload), for the control's raw range:
// DB_SCALE (a minimum and a step, optionally with the minimum as mute), DB_MINMAX and
// DB_MINMAX_MUTE (the minimum and the maximum), DB_LINEAR (linear in amplitude between
// two gains) and DB_RANGE (sub-ranges of raw values, each with a scale of its own), in
// 0.01 dB, also inside a CONTAINER. Pure: no ALSA calls, no I/O.
//
// Only a scale that validates is made: every length checked against what holds it, at
// every level; every raw value of the control covered once; the gain never falling as
// the raw value rises. Anything else is no scale, and the caller treats the control as
// one without a dB scale.
//
// A muted minimum (the mute flag, DB_MINMAX_MUTE, a gain of "mute") has no gain of its
// own: it counts as the lowest finite step above it, both ways, so that a muted volume
// reads back as its quietest audible level and that level is written as that step.

#include <cstdint>
#include <optional>
#include <vector>

namespace IOKitServer {

class DecibelScale {
public:
    // The TLV word that stands for "no gain at all" (0 in amplitude).
    static constexpr int32_t kGainMute = -9999999;

    // The scale the words describe for raw values minimum…maximum, or none when the
    // words do not validate.
    static std::optional<DecibelScale> parse(const std::vector<uint32_t>& words, long minimum,
                                             long maximum);

    // The gain of `raw` in 0.01 dB; none outside the control's range.
    std::optional<double> centiDecibels(long raw) const;
    // The raw value whose gain is nearest to `centiDecibels` (the lower one on a tie),
    // within the control's range; never a muted minimum that has a step above it.
    long nearestRaw(double centiDecibels) const;
    // Whether `raw` is a muted minimum.
    bool isMute(long raw) const;

    long minimum() const { return fMinimum; }
    long maximum() const { return fMaximum; }

private:
    enum class Shape { Step, MinMax, Linear };
    // One sub-range's scale: gains for raw values first…last, interpolated from the
    // sub-range's own ends (from…to), which may reach beyond the control's range.
    struct Segment {
        Shape shape;
        long first;
        long last;
        long from;
        long to;
        double low;  // DB_SCALE: the minimum; otherwise the gain at `from`
        double high; // DB_SCALE: the step; otherwise the gain at `to`
        bool muteAtFrom;
    };

    DecibelScale(long minimum, long maximum) : fMinimum(minimum), fMaximum(maximum) {}

    struct Reader;
    bool add(Reader& reader, long from, long to, int depth);
    bool addRange(Reader& reader, long from, long to, int depth);
    bool validate();
    const Segment* segmentOf(long raw) const;
    // The gain of a raw value that is no muted minimum; none for silence.
    std::optional<double> ownGain(const Segment& segment, long raw) const;

    long fMinimum;
    long fMaximum;
    std::vector<Segment> fSegments; // in rising raw order once validated
};

} // namespace IOKitServer
