#pragma once

// Volume levels as the user types and reads them: decibels, against the device's levels
// in 1/64 dB. A typed level is rounded to the pane's slider step, a quarter of a decibel,
// and must lie within the range the pane's slider offers for that channel.

#include <optional>
#include <string>
#include <string_view>

class DecibelLevel {
public:
    // The slider range of a channel, in dB: the outputs -64 to 0, the input 0 to +48.
    struct Range {
        double minimum;
        double maximum;
    };
    static Range rangeOf(int channel);

    // "-12", "-12dB", "+6.5 dB", "0.25db": the level rounded to the step, or nothing when
    // the text is no such number or lies outside the range. Infinities, exponents and
    // anything but plain decimals are refused.
    static std::optional<int> parse(std::string_view text, Range range);

    static double decibels(int level) { return level / kLevelsPerDecibel; }
    // "+18.00 dB", "-12.50 dB", "0.00 dB".
    static std::string format(int level);
    // "-64 dB to 0 dB".
    static std::string describe(Range range);

    static constexpr double kLevelsPerDecibel = 64.0;
    static constexpr int kLevelsPerStep = 16;
};
