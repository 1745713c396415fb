#pragma once

// Numbers as the command line takes them: 0x… hexadecimal or decimal, with an
// optional minus sign.

#include <cstdint>
#include <optional>
#include <string_view>

namespace IOKitServer {

class NumberParser {
public:
    static std::optional<int64_t> parse(std::string_view text);
    // The longest wait the command line takes: a day is more than any test or demo needs,
    // and far below what the world's clock (milliseconds in an int) can count.
    static constexpr double kMaxSeconds = 86400;
    // A number of seconds with fractions, from 0 to kMaxSeconds.
    static std::optional<double> parseSeconds(std::string_view text);
};

} // namespace IOKitServer
