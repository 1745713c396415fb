#include "VeltoControl/DecibelLevel.h"

#include "Shared/PreferenceData.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Longer than any level the ranges hold, however written; keeps the parse bounded.
constexpr size_t kLongestLevel = 24;

bool EndsWithDecibel(std::string_view text) {
    return text.size() >= 2 &&
           std::tolower(static_cast<unsigned char>(text[text.size() - 2])) == 'd' &&
           std::tolower(static_cast<unsigned char>(text.back())) == 'b';
}

// A sign, digits and at most one point, with at least one digit: nothing from_chars would
// read as an infinity, a NaN, a hexadecimal or an exponent.
bool IsPlainDecimal(std::string_view number) {
    size_t start = !number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (size_t i = start; i < number.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(number[i])) != 0) {
            digit = true;
        } else if (number[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

// A decibel bound as the range names it: "-64", "0", "+48".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), value > 0 ? "%+g" : "%g", value);
    return text;
}

} // namespace

DecibelLevel::Range DecibelLevel::rangeOf(int channel) {
    return channel == kChannelInput ? Range{0.0, 48.0} : Range{-64.0, 0.0};
}

std::optional<int> DecibelLevel::parse(std::string_view text, Range range) {
    if (text.size() > kLongestLevel) {
        return std::nullopt;
    }
    if (EndsWithDecibel(text)) {
        text.remove_suffix(2);
        if (!text.empty() && text.back() == ' ') {
            text.remove_suffix(1);
        }
    }
    if (!IsPlainDecimal(text)) {
        return std::nullopt;
    }
    // from_chars takes no leading plus.
    if (text[0] == '+') {
        text.remove_prefix(1);
    }
    double decibels = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), decibels);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (decibels < range.minimum || decibels > range.maximum) {
        return std::nullopt;
    }
    const double steps = std::round(decibels * kLevelsPerDecibel / kLevelsPerStep);
    return static_cast<int>(steps) * kLevelsPerStep;
}

std::string DecibelLevel::format(int level) {
    char text[32];
    std::snprintf(text, sizeof(text), level > 0 ? "%+.2f dB" : "%.2f dB", decibels(level));
    return text;
}

std::string DecibelLevel::describe(Range range) {
    return Number(range.minimum) + " dB to " + Number(range.maximum) + " dB";
}
