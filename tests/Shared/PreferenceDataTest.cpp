/*
 * Pins the byte layout of the settings record by copying it into ten raw bytes, and checks how a
 * negative volume widens.
 */
#include "Shared/PreferenceData.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

std::array<uint8_t, 10> BytesOf(const PreferenceData& record) {
    std::array<uint8_t, 10> bytes{};
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

TEST(PreferenceData, DefaultRecordBytesInHostOrder) {
    static_assert(std::endian::native == std::endian::little);
    // The low byte comes first: 1152 is 0x0480, stored as 0x80, 0x04.
    std::array<uint8_t, 10> expected = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00};
    EXPECT_EQ(BytesOf(kPreferenceDataDefaults), expected);
}

TEST(PreferenceData, NegativeVolumeKeepsItsBitsAndWidensWithItsSign) {
    PreferenceData record = kPreferenceDataDefaults;
    record.volume[kChannelOutputLeft] = -256;
    std::array<uint8_t, 10> bytes = BytesOf(record);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0xFF);
    // The 32-bit word of the property write.
    uint32_t word = static_cast<uint32_t>(int32_t{record.volume[kChannelOutputLeft]});
    // Sign extension turns 0xFF00 into this; zero extension would give 0x0000FF00.
    EXPECT_EQ(word, 0xFFFFFF00u);
}

} // namespace
