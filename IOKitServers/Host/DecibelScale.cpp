/*
 * Turns the TLV words of a mixer control into gains and back. parse() walks the words with a
 * Reader, add() and addRange() collect one Segment for a plain scale or several for a range, and
 * validate() sorts and checks them; the later lookups rely on that order and on there being no
 * gaps. segmentOf() finds the segment of a raw value, ownGain() computes its gain, and
 * centiDecibels() adds the rule for muted minimums, on which nearestRaw() bases its search.
 */
#include "DecibelScale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace IOKitServer {

namespace {

// sound/tlv.h's types.
constexpr uint32_t kContainer = 0;
constexpr uint32_t kDbScale = 1;
constexpr uint32_t kDbLinear = 2;
constexpr uint32_t kDbRange = 3;
constexpr uint32_t kDbMinMax = 4;
constexpr uint32_t kDbMinMaxMute = 5;
// The second word of a DB_SCALE holds the step in its low 16 bits and the mute flag in bit 16:
// 0x10064 is a step of 100 (1 dB) with the minimum muted.
constexpr uint32_t kDbScaleStepMask = 0xffff;
constexpr uint32_t kDbScaleMuteFlag = 0x10000;
// A dB item's payload: two words.
constexpr uint32_t kItemBytes = 2 * sizeof(uint32_t);
// Containers and ranges inside each other, as deep as any driver goes and no deeper.
constexpr int kDeepest = 4;

bool isDecibelType(uint32_t type) {
    return type >= kDbScale && type <= kDbMinMaxMute;
}

int32_t asSigned(uint32_t word) {
    return static_cast<int32_t>(word);
}

// Decibels are 20 times the base-10 logarithm of the amplitude, so units of 0.01 dB divide by
// 2000: -2000 gives 0.1.
double amplitudeOf(double centiDecibels) {
    return centiDecibels <= DecibelScale::kGainMute ? 0.0 : std::pow(10.0, centiDecibels / 2000.0);
}

} // namespace

// One TLV's words, read with every length checked against the words that hold it.
struct DecibelScale::Reader {
    const std::vector<uint32_t>& words;
    size_t at;
    size_t end;

    // The header at `at`: its type and its payload's words at…payloadEnd.
    bool header(uint32_t& type, size_t& payload, size_t& payloadEnd) const {
        if (at > end || end - at < 2) {
            return false;
        }
        type = words[at];
        const uint32_t bytes = words[at + 1];
        // The length is compared in words, after the two header words are taken off, so a huge
        // length cannot overflow an addition: with four words left, at most 8 bytes are accepted.
        if (bytes % sizeof(uint32_t) != 0 || bytes / sizeof(uint32_t) > end - at - 2) {
            return false;
        }
        payload = at + 2;
        payloadEnd = payload + bytes / sizeof(uint32_t);
        return true;
    }
};

std::optional<DecibelScale> DecibelScale::parse(const std::vector<uint32_t>& words, long minimum,
                                                long maximum) {
    if (minimum > maximum) {
        return std::nullopt;
    }
    DecibelScale scale(minimum, maximum);
    Reader reader{words, 0, words.size()};
    if (!scale.add(reader, minimum, maximum, 0) || !scale.validate()) {
        return std::nullopt;
    }
    return scale;
}

bool DecibelScale::add(Reader& reader, long from, long to, int depth) {
    uint32_t type = 0;
    size_t payload = 0;
    size_t payloadEnd = 0;
    // The outermost item has depth 0, so five levels pass and a sixth is refused, which bounds the
    // recursion.
    if (depth > kDeepest || !reader.header(type, payload, payloadEnd)) {
        return false;
    }
    const auto& w = reader.words;
    if (type == kContainer) {
        // The first dB item of the group; the others (channel maps, …) are not ours.
        Reader inner{w, payload, payloadEnd};
        while (inner.at < payloadEnd) {
            uint32_t innerType = 0;
            size_t innerPayload = 0;
            size_t innerEnd = 0;
            if (!inner.header(innerType, innerPayload, innerEnd)) {
                return false;
            }
            if (isDecibelType(innerType)) {
                // The outer reader moves past the whole container here, because the recursion
                // advances `inner` and stops at the end of the dB item.
                reader.at = payloadEnd;
                return add(inner, from, to, depth + 1);
            }
            inner.at = innerEnd;
        }
        return false;
    }
    if (type == kDbRange) {
        Reader items{w, payload, payloadEnd};
        reader.at = payloadEnd;
        return addRange(items, from, to, depth);
    }
    if (!isDecibelType(type) || payloadEnd - payload != kItemBytes / sizeof(uint32_t)) {
        return false;
    }
    const double low = asSigned(w[payload]);
    // first…last is clipped to the control's values, while from…to stay whole because offsets are
    // counted from `from`: a sub-range 0 to 10 on a control of 2 to 8 keeps 2 to 8, and raw 2 is
    // still two steps above `low`.
    Segment segment{Shape::Step, std::max(from, fMinimum), std::min(to, fMaximum), from, to, low,
                    0,           low <= kGainMute};
    if (type == kDbScale) {
        segment.high = w[payload + 1] & kDbScaleStepMask;
        segment.muteAtFrom = segment.muteAtFrom || (w[payload + 1] & kDbScaleMuteFlag) != 0;
    } else {
        segment.shape = type == kDbLinear ? Shape::Linear : Shape::MinMax;
        segment.high = asSigned(w[payload + 1]);
        segment.muteAtFrom = segment.muteAtFrom || type == kDbMinMaxMute;
        // A falling scale or a silent top end is refused. DB_SCALE needs no such check, as its
        // masked step is zero or more.
        if (segment.high < segment.low || segment.high <= kGainMute) {
            return false;
        }
    }
    // A sub-range wholly outside the control's values is checked but not kept.
    if (segment.first <= segment.last) {
        fSegments.push_back(segment);
    }
    reader.at = payloadEnd;
    return true;
}

bool DecibelScale::addRange(Reader& items, long from, long to, int depth) {
    if (items.at == items.end) {
        return false;
    }
    // An entry is two words for the raw ends and then a TLV of its own, which add() reads and
    // steps over.
    while (items.at < items.end) {
        if (items.end - items.at < 2) {
            return false;
        }
        const long rangeFrom = asSigned(items.words[items.at]);
        const long rangeTo = asSigned(items.words[items.at + 1]);
        items.at += 2;
        if (rangeFrom > rangeTo) {
            return false;
        }
        // A sub-range reaches no further than the range that holds it.
        const size_t before = fSegments.size();
        if (!add(items, rangeFrom, rangeTo, depth + 1)) {
            return false;
        }
        for (size_t i = before; i < fSegments.size(); ++i) {
            fSegments[i].first = std::max(fSegments[i].first, std::max(from, rangeFrom));
            fSegments[i].last = std::min(fSegments[i].last, std::min(to, rangeTo));
        }
        fSegments.erase(std::remove_if(fSegments.begin() + static_cast<long>(before),
                                       fSegments.end(),
                                       [](const Segment& s) { return s.first > s.last; }),
                        fSegments.end());
    }
    return true;
}

bool DecibelScale::validate() {
    if (fSegments.empty()) {
        return false;
    }
    std::vector<Segment> sorted = fSegments;
    std::sort(sorted.begin(), sorted.end(),
              [](const Segment& a, const Segment& b) { return a.first < b.first; });
    if (sorted.front().first != fMinimum || sorted.back().last != fMaximum) {
        return false;
    }
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first != sorted[i - 1].last + 1) {
            return false; // a gap, or a raw value in two sub-ranges
        }
    }
    // The sorted list goes in before the gains are checked, since centiDecibels() looks segments
    // up by binary search.
    fSegments = std::move(sorted);
    for (const Segment& segment : fSegments) {
        // Every muted minimum has an audible step above it.
        if (segment.muteAtFrom && segment.from >= segment.first && !centiDecibels(segment.from)) {
            return false;
        }
    }
    // Within a segment the gain cannot fall, so comparing the ends where two meet is enough: -100
    // at the end of one and -200 at the start of the next is refused.
    for (size_t i = 1; i < fSegments.size(); ++i) {
        const auto below = centiDecibels(fSegments[i - 1].last);
        const auto above = centiDecibels(fSegments[i].first);
        if (!below || !above || *above < *below) {
            return false;
        }
    }
    return true;
}

// Finds the first segment that starts above `raw` and steps back one: with 0 to 10 and 11 to 20,
// raw 11 gives the second. Null below the first segment and above the last.
const DecibelScale::Segment* DecibelScale::segmentOf(long raw) const {
    const auto it = std::upper_bound(fSegments.begin(), fSegments.end(), raw,
                                     [](long value, const Segment& s) { return value < s.first; });
    if (it == fSegments.begin()) {
        return nullptr;
    }
    const Segment& segment = *(it - 1);
    return raw <= segment.last ? &segment : nullptr;
}

std::optional<double> DecibelScale::ownGain(const Segment& s, long raw) const {
    if (s.muteAtFrom && raw == s.from) {
        return std::nullopt;
    }
    const double offset = static_cast<double>(raw) - static_cast<double>(s.from);
    const double span = static_cast<double>(s.to) - static_cast<double>(s.from);
    switch (s.shape) {
    case Shape::Step:
        return s.low + s.high * offset;
    case Shape::MinMax:
        return span == 0 ? s.low : s.low + (s.high - s.low) * offset / span;
    // Interpolates the amplitude, not the gain: from mute to 0 dB over raw 0 to 100, raw 10 has
    // amplitude 0.1 and so -2000. Zero amplitude has no logarithm and counts as silence.
    case Shape::Linear: {
        const double lowest = amplitudeOf(s.low);
        const double highest = amplitudeOf(s.high);
        const double amplitude = span == 0 ? lowest : lowest + (highest - lowest) * offset / span;
        if (amplitude <= 0) {
            return std::nullopt;
        }
        return 2000.0 * std::log10(amplitude);
    }
    }
    return std::nullopt;
}

std::optional<double> DecibelScale::centiDecibels(long raw) const {
    const Segment* segment = segmentOf(raw);
    if (segment == nullptr) {
        return std::nullopt;
    }
    if (auto gain = ownGain(*segment, raw)) {
        return gain;
    }
    // A muted minimum: the step above it.
    const Segment* above = raw < fMaximum ? segmentOf(raw + 1) : nullptr;
    return above != nullptr ? ownGain(*above, raw + 1) : std::nullopt;
}

// Asks ownGain() directly, because centiDecibels() would answer with the step above. A raw value
// outside the range is not mute.
bool DecibelScale::isMute(long raw) const {
    const Segment* segment = segmentOf(raw);
    return segment != nullptr && !ownGain(*segment, raw);
}

// With -5000 at raw 0 and steps of 100 up to raw 50, a target of -4050 stops the search at 10
// (-4000); raw 9 (-4100) is just as near, and the tie goes to 9. A target beyond either end gives
// that end.
long DecibelScale::nearestRaw(double target) const {
    // The gain never falls as the raw value rises: find the first at or above the target.
    long low = fMinimum;
    long high = fMaximum;
    while (low < high) {
        const long middle = low + (high - low) / 2;
        if (centiDecibels(middle).value_or(target) < target) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    long nearest = low;
    if (low > fMinimum) {
        const double above = centiDecibels(low).value_or(target);
        const double below = centiDecibels(low - 1).value_or(target);
        if (std::abs(target - below) <= std::abs(above - target)) {
            nearest = low - 1;
        }
    }
    // A muted minimum stands for the step above it, which is what is meant.
    if (nearest < fMaximum && isMute(nearest)) {
        ++nearest;
    }
    return nearest;
}

} // namespace IOKitServer
