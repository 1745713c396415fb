#pragma once

// Base64 with the standard alphabet and '=' padding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CF {

std::string base64Encode(const std::uint8_t* bytes, std::size_t length);
// Skips white space; false for any other character outside the alphabet or bad padding.
bool base64Decode(std::string_view text, std::vector<std::uint8_t>& out);

} // namespace CF
