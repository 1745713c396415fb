#pragma once

// The platform's basic scalar types, shared by every stand-in framework.

#include <cstdint>

using UInt8 = std::uint8_t;
using SInt8 = std::int8_t;
using UInt16 = std::uint16_t;
using SInt16 = std::int16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using SInt64 = std::int64_t;
using Float32 = float;
using Float64 = double;

using Boolean = unsigned char;
using Byte = UInt8;
using Ptr = char*;
using Handle = Ptr*;
using Size = long;

using OSErr = SInt16;
using OSStatus = SInt32;
using OSType = UInt32;
using FourCharCode = UInt32;
using UniChar = UInt16;

enum : OSErr { noErr = 0 };

// A four-character code such as 'sdat', built without relying on multi-character literals.
constexpr OSType FOUR_CHAR_CODE(const char (&code)[5]) {
    return (static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<OSType>(static_cast<unsigned char>(code[3]));
}
