#pragma once

// Numbers as the command line takes them: 0x… hexadecimal or decimal, with an
// optional minus sign.

#include <cstdint>
#include <optional>
#include <string_view>

namespace IOKitSim {

class NumberParser {
public:
    static std::optional<int64_t> parse(std::string_view text);
    // A number of seconds with fractions, not negative.
    static std::optional<double> parseSeconds(std::string_view text);
};

} // namespace IOKitSim
