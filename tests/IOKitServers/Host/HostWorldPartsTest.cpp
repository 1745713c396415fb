// The real bus's parts that need no test bed: locationIDs from Linux's bus and port path,
// the controls' dB scales, and the `authorized` fallback of a reset that usbfs refused.
// (Which ALSA control stands for which setting is tested on emulated cards.)

#include "DecibelScale.h"
#include "DecibelTlv.h"
#include "IOReturnFor.h"
#include "UsbLocation.h"
#include "UsbReset.h"

#include <IOKit/IOReturn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using IOKitServer::DecibelScale;
using IOKitServer::UsbLocation;
using IOKitServer::UsbReset;
namespace Tlv = TestSupport::DecibelTlv;

TEST(UsbLocation, BusInTheTopByteThenOneDigitPerPort) {
    struct Case {
        int bus;
        const char* ports;
        uint32_t location;
    };
    const Case cases[] = {
        {1, "2", 0x01200000},
        {20, "1", 0x14100000},
        {3, "2.4.1", 0x03241000},
        {1, "1.2.3.4.5.6", 0x01123456},
        {1, "1.2.3.4.5.6.7", 0x01123456}, // deeper: cut
        {1, "17", 0x01F00000},            // above 15: 15
        {1, "", 0x01000000},
        {0x1FF, "1", 0xFF100000}, // the bus's low byte
        {2, "x.3", 0x02030000},   // a part that is no number counts as 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UsbLocation::locationID(c.bus, c.ports), c.location)
            << "bus " << c.bus << " ports " << c.ports;
    }
}

namespace {

constexpr int32_t kGainMute = DecibelScale::kGainMute;

struct ScaleCase {
    const char* what;
    Tlv::Words words;
    long minimum;
    long maximum;
    // raw value → its gain in 0.01 dB (none: no gain)
    std::vector<std::pair<long, std::optional<double>>> gains;
    // gain in 0.01 dB → the raw value nearest to it
    std::vector<std::pair<double, long>> nearest;
};

} // namespace

TEST(DecibelScale, GainsAndNearestStepsOfEachKindOfScale) {
    const Tlv::Words chmap = Tlv::item(0x101, {3, 4});
    const ScaleCase cases[] = {
        {"DB_MINMAX",
         Tlv::minMax(-6400, 0),
         0,
         256,
         {{0, -6400}, {240, -400}, {256, 0}, {-1, std::nullopt}, {257, std::nullopt}},
         {{-400, 240}, {-410, 240}, {-420, 239}, {640, 256}, {-20000, 0}}},
        // The muted minimum is the lowest audible step, read and written.
        {"DB_MINMAX_MUTE",
         Tlv::minMax(-6400, 0, true),
         0,
         256,
         {{0, -6375}, {1, -6375}, {256, 0}},
         {{-6400, 1}, {-6375, 1}, {-20000, 1}, {-6350, 2}}},
        {"DB_SCALE", Tlv::scale(-6400, 25, false), 0, 256, {{0, -6400}, {256, 0}}, {{-6400, 0}}},
        {"DB_SCALE with mute",
         Tlv::scale(-6400, 25, true),
         0,
         256,
         {{0, -6375}, {1, -6375}, {2, -6350}},
         {{-6400, 1}, {-20000, 1}}},
        {"DB_SCALE on negative raw values",
         Tlv::scale(-1000, 100, false),
         -10,
         0,
         {{-10, -1000}, {-5, -500}, {0, 0}},
         {{-520, -5}, {-560, -6}}},
        // A gain of "mute" at the minimum, the way drivers write it in a range.
        {"DB_RANGE with a muted first step",
         Tlv::range(
             {{0, 0, Tlv::scale(kGainMute, 0, false)}, {1, 256, Tlv::scale(-6375, 25, false)}}),
         0,
         256,
         {{0, -6375}, {1, -6375}, {256, 0}},
         {{-20000, 1}, {-6375, 1}, {0, 256}}},
        {"DB_RANGE of two kinds",
         Tlv::range({{0, 99, Tlv::minMax(-6400, -1600)}, {100, 256, Tlv::scale(-1600, 10, false)}}),
         0,
         256,
         {{0, -6400}, {99, -1600}, {100, -1600}, {256, -40}},
         {{-1600, 99}, {-1590, 101}, {0, 256}}},
        // Sub-ranges may reach beyond the control's values.
        {"DB_RANGE wider than the control",
         Tlv::range({{0, 511, Tlv::minMax(-6400, 0)}}),
         0,
         255,
         {{0, -6400}, {255, -6400 + 6400.0 * 255 / 511}},
         {{0, 255}}},
        {"DB_RANGE in a DB_RANGE",
         Tlv::range({{0, 256,
                      Tlv::range({{0, 128, Tlv::minMax(-6400, -3200)},
                                  {129, 256, Tlv::minMax(-3175, 0)}})}}),
         0,
         256,
         {{128, -3200}, {129, -3175}, {256, 0}},
         {{-3190, 128}, {-3180, 129}}},
        {"a dB item in a container, after another item",
         Tlv::container({chmap, Tlv::minMax(-6400, 0)}),
         0,
         256,
         {{0, -6400}, {256, 0}},
         {{-400, 240}}},
        // Linear in amplitude: half way is about -6 dB.
        {"DB_LINEAR",
         Tlv::linear(-4800, 0),
         0,
         100,
         {{0, -4800}, {50, -598.64}, {100, 0}},
         {{-600, 50}, {-20000, 0}, {100, 100}}},
        // The whole of a 32-bit range, silent at the bottom: no overflow in the search.
        {"DB_LINEAR from silence over 31 bits",
         Tlv::linear(kGainMute, 600),
         0,
         2147483647,
         {{0, -18063.86}, {1, -18063.86}, {2147483647, 600}},
         {{600, 2147483647}, {-20000, 1}}},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto scale = DecibelScale::parse(c.words, c.minimum, c.maximum);
        ASSERT_TRUE(scale.has_value());
        for (const auto& [raw, gain] : c.gains) {
            SCOPED_TRACE(raw);
            const auto got = scale->centiDecibels(raw);
            ASSERT_EQ(got.has_value(), gain.has_value());
            if (gain) {
                EXPECT_NEAR(*got, *gain, 0.1);
            }
        }
        for (const auto& [gain, raw] : c.nearest) {
            EXPECT_EQ(scale->nearestRaw(gain), raw) << "gain " << gain;
        }
    }
}

TEST(DecibelScale, ScalesThatDoNotValidateAreNone) {
    Tlv::Words nested = Tlv::range({{0, 256, Tlv::range({{0, 256, Tlv::minMax(-6400, 0)}})}});
    // The outer range claims fewer words than the range inside it needs.
    Tlv::Words nestedLarger = nested;
    nestedLarger[1] = 4 * sizeof(uint32_t);
    Tlv::Words tooLong = Tlv::minMax(-6400, 0);
    tooLong[1] = 400;
    Tlv::Words oddLength = Tlv::minMax(-6400, 0);
    oddLength[1] = 6;
    Tlv::Words deep = Tlv::minMax(-6400, 0);
    for (int level = 0; level < 5; ++level) {
        deep = Tlv::container({deep});
    }
    const std::pair<const char*, Tlv::Words> cases[] = {
        {"nothing", {}},
        {"a header alone", {4}},
        {"a length past the words", tooLong},
        {"a length of no whole words", oddLength},
        {"a dB item of three words", Tlv::item(4, {0, 0, 0})},
        {"a range whose item is a larger range", nestedLarger},
        {"a range cut inside an item", Tlv::Words(nested.begin(), nested.end() - 1)},
        {"an unknown kind", Tlv::item(7, {0, 0})},
        {"a container without a dB item", Tlv::container({Tlv::item(0x101, {3, 4})})},
        {"too deep", deep},
        {"a falling minimum and maximum", Tlv::minMax(0, -6400)},
        {"silence throughout", Tlv::linear(kGainMute, kGainMute)},
        {"an empty range", Tlv::range({})},
        {"a gap",
         Tlv::range({{0, 99, Tlv::minMax(-6400, -1600)}, {101, 256, Tlv::minMax(-1600, 0)}})},
        {"an overlap",
         Tlv::range({{0, 150, Tlv::minMax(-6400, -1600)}, {100, 256, Tlv::minMax(-1600, 0)}})},
        {"the top not covered", Tlv::range({{0, 200, Tlv::minMax(-6400, 0)}})},
        {"a range whose sub-range runs backwards", Tlv::range({{256, 0, Tlv::minMax(-6400, 0)}})},
        {"a falling joint",
         Tlv::range({{0, 99, Tlv::minMax(-1600, 0)}, {100, 256, Tlv::minMax(-6400, 0)}})},
    };
    for (const auto& [what, words] : cases) {
        EXPECT_FALSE(DecibelScale::parse(words, 0, 256).has_value()) << what;
    }
    // A muted minimum with no step above it, and a range that runs backwards.
    EXPECT_FALSE(DecibelScale::parse(Tlv::scale(-6400, 25, true), 5, 5).has_value());
    EXPECT_FALSE(DecibelScale::parse(Tlv::minMax(-6400, 0), 256, 0).has_value());
    // The nested range itself is fine.
    EXPECT_TRUE(DecibelScale::parse(nested, 0, 256).has_value());
}

TEST(UsbReset, TheAuthorizedFallbackTriesAgainToPutTheDeviceBack) {
    struct Case {
        std::vector<int> answers; // of the attribute's writes, in turn
        int32_t status;
        std::string writes;
    };
    const Case cases[] = {
        {{0, 0}, kIOReturnSuccess, "01"},
        {{0, EIO, 0}, kIOReturnSuccess, "011"},
        {{0, EIO, EINTR, EIO}, kIOReturnNotResponding, "0111"},
        {{0, ENODEV}, kIOReturnNoDevice, "01"}, // gone: nothing to put back
        {{EACCES}, kIOReturnNotPrivileged, "0"},
    };
    for (const Case& c : cases) {
        std::string writes;
        size_t next = 0;
        // No usbfs node: the attribute is the way left.
        const auto reset = UsbReset::reset(
            "", "/sys/devices/usb1/1-2", true,
            [&](const std::string& path, const char* value) -> Platform::ErrorOr<void> {
                EXPECT_EQ(path, "/sys/devices/usb1/1-2/authorized");
                writes += value;
                const int answer = next < c.answers.size() ? c.answers[next++] : 0;
                if (answer != 0) {
                    return Platform::Error::fromCode(answer, path);
                }
                return {};
            });
        const int32_t status = IOKitServer::ioReturnFor(reset, IOKitServer::FailedAt::UsbDevice);
        EXPECT_EQ(status, c.status) << c.writes;
        EXPECT_EQ(writes, c.writes);
    }
}
