#pragma once

// Numbers as the command line takes them: 0x… hexadecimal or decimal, with an
// optional minus sign. Text that is no such number is EINVAL, a number beyond the range
// ERANGE; the error's context says what was wrong in words.

#include <System/ErrorOr.h>

#include <cstdint>
#include <string_view>

namespace IOKitServer {

class NumberParser {
public:
    static Platform::ErrorOr<int64_t> parse(std::string_view text);
    // The longest wait the command line takes: a day is more than any test or demo needs,
    // and far below what the world's clock (milliseconds in an int) can count.
    static constexpr double kMaxSeconds = 86400;
    // A number of seconds with fractions, from 0 to kMaxSeconds.
    static Platform::ErrorOr<double> parseSeconds(std::string_view text);
};

} // namespace IOKitServer
