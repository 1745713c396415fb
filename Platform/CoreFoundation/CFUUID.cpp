/*
 * Makes, parses, prints and compares 16-byte identifiers held in immutable counted objects. The
 * Create calls each return a new object that the caller owns, while the constant call looks its
 * bytes up in a process-wide table and hands out one immortal object per value. Text goes through
 * describe on the way out and through a strict 36-character parser on the way in. Two locks
 * protect shared state: one the random source, the other the table.
 */
#include <CoreFoundation/CFUUID.h>

#include "Internal/CFRuntime.h"
#include "Internal/CFStringImpl.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

struct __CFUUID final : CF::Object {
    static constexpr CFTypeID kTypeID = CF::kUUIDTypeID;

    __CFUUID(const std::array<UInt8, 16>& bytes, bool immortal) : Object(immortal), fBytes(bytes) {}

    CFTypeID typeID() const override { return kTypeID; }
    // The cast is unchecked: Object promises that other has the same type. Two objects with the
    // same bytes are equal, even if one is immortal and the other is not.
    bool equals(const Object& other) const override {
        return fBytes == static_cast<const __CFUUID&>(other).fBytes;
    }
    CFHashCode hash() const override { return CF::hashBytes(fBytes.data(), fBytes.size()); }
    std::string describe() const override;

    const std::array<UInt8, 16> fBytes;
};

std::string __CFUUID::describe() const {
    // 32 hex digits, 4 hyphens and the terminating NUL make 37.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", fBytes[0],
                  fBytes[1], fBytes[2], fBytes[3], fBytes[4], fBytes[5], fBytes[6], fBytes[7],
                  fBytes[8], fBytes[9], fBytes[10], fBytes[11], fBytes[12], fBytes[13], fBytes[14],
                  fBytes[15]);
    return text;
}

CFTypeID CFUUIDGetTypeID() {
    return CF::kUUIDTypeID;
}

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
    // Threads share the one random device, so the draws are made under this lock.
    static std::mutex lock;
    static std::random_device device;
    std::array<UInt8, 16> bytes;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& byte : bytes) {
            // Keeps the low 8 bits of each draw, one draw per byte.
            byte = static_cast<UInt8>(device());
        }
    }
    // The high nibble becomes the version, 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<UInt8>((bytes[6] & 0x0F) | 0x40);
    // The top two bits become the variant, binary 10: 0xFF turns into 0xBF. The other 122 bits
    // stay random.
    bytes[8] = static_cast<UInt8>((bytes[8] & 0x3F) | 0x80);
    return new __CFUUID(bytes, false);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                UInt8 byte14, UInt8 byte15) {
    return new __CFUUID({byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9,
                         byte10, byte11, byte12, byte13, byte14, byte15},
                        false);
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    std::array<UInt8, 16> b;
    // CFUUIDBytes is sixteen UInt8 fields without padding, so its memory is the byte sequence in
    // order.
    std::memcpy(b.data(), &bytes, 16);
    return new __CFUUID(b, false);
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr) {
    if (uuidStr == nullptr) {
        return nullptr;
    }
    std::string text = CF::utf8(uuidStr);
    // Counts UTF-8 bytes. With exactly 36, four of them hyphens, 32 digits remain, which keeps n /
    // 2 within 0 to 15 below.
    if (text.size() != 36) {
        return nullptr;
    }
    std::array<UInt8, 16> bytes{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return nullptr;
            }
            continue;
        }
        char c = text[i];
        // Either letter case is accepted; -1 marks anything that is not a hex digit.
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0) {
            return nullptr;
        }
        // Two digits fill one byte, high nibble first: for "68", n = 0 leaves 0x06 and n = 1 gives
        // 0x06 << 4 | 8 = 0x68.
        bytes[n / 2] = static_cast<UInt8>((bytes[n / 2] << 4) | v);
        ++n;
    }
    return new __CFUUID(bytes, false);
}

// Upper-case text with hyphens, which CFUUIDCreateFromString reads back to the same bytes. A NULL
// uuid stops the program in cast.
CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    return CF::makeString(CF::cast<__CFUUID>(uuid, "CFUUIDCreateString")->describe());
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                         UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6,
                                         UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                         UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15) {
    // Function-local and never destroyed: callable from any static initialiser.
    static auto* lock = new std::mutex;
    static auto* table = new std::map<std::array<UInt8, 16>, CFUUIDRef>;
    std::array<UInt8, 16> bytes = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                                   byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
    // Held across both the search and the insertion; otherwise two threads could each make an
    // object for the same bytes and break the one-object promise.
    std::lock_guard<std::mutex> guard(*lock);
    auto found = table->find(bytes);
    if (found != table->end()) {
        return found->second;
    }
    // Immortal, because the table keeps the pointer and gives it to every later caller.
    CFUUIDRef made = new __CFUUID(bytes, true);
    table->emplace(bytes, made);
    return made;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    const auto& bytes = CF::cast<__CFUUID>(uuid, "CFUUIDGetUUIDBytes")->fBytes;
    CFUUIDBytes result;
    std::memcpy(&result, bytes.data(), 16);
    return result;
}
