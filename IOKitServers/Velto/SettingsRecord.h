#pragma once

// The Velto's 10-byte settings record as the driver keeps it: three signed 16-bit
// volumes (input, output left, output right), then mute, link, bit depth and the
// fixed-on-load flag, one byte each, in the host's byte order.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace IOKitServer {

class SettingsRecord {
public:
    static constexpr size_t kSize = 10;

    SettingsRecord();

    int16_t volume(int channel) const;
    void setVolume(int channel, int16_t level);
    uint8_t isOutputMute() const { return fBytes[6]; }
    uint8_t isOutputLinked() const { return fBytes[7]; }
    uint8_t bitDepth() const { return fBytes[8]; }
    uint8_t isFixedOnLoad() const { return fBytes[9]; }
    void setByte(size_t offset, uint8_t value) { fBytes[offset] = value; }

    const uint8_t* bytes() const { return fBytes.data(); }
    void assign(const uint8_t* bytes) { std::memcpy(fBytes.data(), bytes, kSize); }

    // The 32-bit word of a single-setting property (VeltoProperty, the firmware version
    // aside), volumes widened with their sign; none for other identifiers.
    std::optional<uint32_t> property(uint32_t id) const;
    // Applies a single-setting property; false for identifiers that are not settings.
    bool setProperty(uint32_t id, uint32_t value);

private:
    std::array<uint8_t, kSize> fBytes;
};

} // namespace IOKitServer
