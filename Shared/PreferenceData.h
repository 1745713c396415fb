#pragma once

// The device's settings record: the unit in which the settings are kept, exchanged whole
// with the kernel driver and written out key by key. The driver copies it byte for byte,
// so its layout (host byte order, no padding) is a wire format.

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct PreferenceData {
    int16_t volume[3];      // indexed by channel: input, output left, output right
    uint8_t isOutputMute;   // 0 or 1
    uint8_t isOutputLinked; // output left and right move together: 0 or 1
    uint8_t bitDepth;       // a code the driver interprets
    uint8_t isFixedOnLoad;  // the last load did not read every setting, or corrected one
};
#pragma pack(pop)

static_assert(sizeof(PreferenceData) == 10);
static_assert(offsetof(PreferenceData, volume) == 0);
static_assert(offsetof(PreferenceData, volume) + sizeof(int16_t) == 2);
static_assert(offsetof(PreferenceData, volume) + 2 * sizeof(int16_t) == 4);
static_assert(offsetof(PreferenceData, isOutputMute) == 6);
static_assert(offsetof(PreferenceData, isOutputLinked) == 7);
static_assert(offsetof(PreferenceData, bitDepth) == 8);
static_assert(offsetof(PreferenceData, isFixedOnLoad) == 9);

// Channel index of every per-channel operation. Mute and link exist only for the output
// pair and answer to both output channels alike.
enum : int {
    kChannelInput = 0,
    kChannelOutputLeft = 1,
    kChannelOutputRight = 2,
};

// The record of a newly created settings model.
inline constexpr PreferenceData kPreferenceDataDefaults = {
    {1152, 0, 0}, // input, output left, output right
    0,            // not muted
    1,            // linked
    1,            // bit depth
    0,            // not fixed on load
};

// Device properties of single settings, each a 32-bit word. Volumes travel sign-extended
// from 16 bits; the flags as 0 or 1. Bit depth and isFixedOnLoad have no property: they
// reach the device only inside the whole record.
enum : int32_t {
    kPropertyFirmwareVersion = 1,
    kPropertyOutputLink = 1002,
    kPropertyOutputMute = 1003,
    kPropertyOutputLeftVolume = 1004,
    kPropertyOutputRightVolume = 1005,
    kPropertyInputVolume = 1006,
};

// The device property that carries a channel's volume.
inline constexpr int32_t VolumePropertyOfChannel(int channel) {
    switch (channel) {
    case kChannelInput:
        return kPropertyInputVolume;
    case kChannelOutputLeft:
        return kPropertyOutputLeftVolume;
    default:
        return kPropertyOutputRightVolume;
    }
}
