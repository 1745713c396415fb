#include "NumberParser.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string>

namespace IOKitServer {

namespace {

Platform::Error notANumber(std::string_view text) {
    return Platform::Error::fromCode(EINVAL, "not a number: \"" + std::string(text) + "\"");
}

} // namespace

Platform::ErrorOr<int64_t> NumberParser::parse(std::string_view text) {
    const std::string_view whole = text;
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return notANumber(whole);
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error == std::errc::result_out_of_range) {
        return Platform::Error::fromCode(ERANGE, "beyond 64 bits: \"" + std::string(whole) + "\"");
    }
    if (error != std::errc() || end != text.data() + text.size()) {
        return notANumber(whole);
    }
    if (negative) {
        if (value > (uint64_t(1) << 63)) {
            return Platform::Error::fromCode(ERANGE,
                                             "beyond 64 bits: \"" + std::string(whole) + "\"");
        }
        return static_cast<int64_t>(0 - value);
    }
    // Unsigned 64-bit patterns are taken as they are (an IOReturn such as 0xE00002C0).
    return static_cast<int64_t>(value);
}

Platform::ErrorOr<double> NumberParser::parseSeconds(std::string_view text) {
    if (text.empty()) {
        return notANumber(text);
    }
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value)) {
        return notANumber(text);
    }
    if (value < 0 || value > kMaxSeconds) {
        return Platform::Error::fromCode(ERANGE, "not 0 to 86400 seconds: " + copy);
    }
    return value;
}

} // namespace IOKitServer
