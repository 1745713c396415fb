// The real bus's parts that need no test bed: locationIDs from Linux's bus and port path,
// and the order in which the ALSA control names are tried.

#include "AlsaControlTable.h"
#include "UsbLocation.h"

#include <gtest/gtest.h>

using IOKitSim::AlsaControlTable;
using IOKitSim::UsbLocation;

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

TEST(AlsaControlTable, TheOutputsOwnSwitchComesFirst) {
    const auto speaker = AlsaControlTable::outputSwitchNames("Speaker Playback Volume");
    ASSERT_EQ(speaker.size(), 4U);
    EXPECT_EQ(speaker[0], "Speaker Playback Switch");
    EXPECT_EQ(speaker[1], "PCM Playback Switch");
    // Without an output volume every switch of the table is tried, each once.
    const auto none = AlsaControlTable::outputSwitchNames("");
    EXPECT_EQ(none.size(), 4U);
    EXPECT_EQ(none[0], "PCM Playback Switch");
    EXPECT_EQ(AlsaControlTable::outputVolumeNames().front(), "PCM Playback Volume");
    EXPECT_EQ(AlsaControlTable::inputVolumeNames().front(), "Mic Capture Volume");
}
