// The drivers' numbers against the ones the device-access classes have built in, which
// are written down apart from them: a driver whose selector or property drifted would
// answer every client's call with another method or another setting.

#include "VeltoDriverInterface.h"
#include "VeltoMethodShape.h"

#include "Shared/OrvaneDriverInterface.h"
#include "Shared/PreferenceData.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace IOKitServer;

struct Agreement {
    const char* what;
    uint32_t driver;
    uint32_t client;
};

TEST(VeltoInterface, TheDriversSelectorsAndPropertiesAreTheClients) {
    const Agreement agreements[] = {
        {"Open", number(VeltoSelector::Open), kOrvaneSelectorOpen},
        {"Close", number(VeltoSelector::Close), kOrvaneSelectorClose},
        {"GetProperty", number(VeltoSelector::GetProperty), kOrvaneSelectorGetProperty},
        {"SetProperty", number(VeltoSelector::SetProperty), kOrvaneSelectorSetProperty},
        {"SetData", number(VeltoSelector::SetProperty), kOrvaneSelectorSetData},
        {"GetData", number(VeltoSelector::GetData), kOrvaneSelectorGetData},
        {"SendMessage", number(VeltoSelector::SendMessage), kOrvaneSelectorSendMessage},
        {"GetPreferenceData", number(VeltoSelector::GetPreferenceData),
         kOrvaneSelectorGetPreferenceData},
        {"SetPreferenceData", number(VeltoSelector::SetPreferenceData),
         kOrvaneSelectorSetPreferenceData},
        {"IsAttached", kVeltoMessageIsAttached, kOrvaneMessageIsAttached},
        {"FirmwareVersion", number(VeltoProperty::FirmwareVersion), kPropertyFirmwareVersion},
        {"OutputLink", number(VeltoProperty::OutputLink), kPropertyOutputLink},
        {"OutputMute", number(VeltoProperty::OutputMute), kPropertyOutputMute},
        {"OutputLeftVolume", number(VeltoProperty::OutputLeftVolume), kPropertyOutputLeftVolume},
        {"OutputRightVolume", number(VeltoProperty::OutputRightVolume), kPropertyOutputRightVolume},
        {"InputVolume", number(VeltoProperty::InputVolume), kPropertyInputVolume},
    };
    for (const Agreement& a : agreements) {
        EXPECT_EQ(a.driver, a.client) << a.what;
    }
}

TEST(VeltoInterface, TheRecordsTheClientsExchangeFitTheDriversShapes) {
    // The clients send and read the whole record as their PreferenceData.
    const VeltoMethodShape* get = VeltoMethodShape::of(kOrvaneSelectorGetPreferenceData);
    const VeltoMethodShape* set = VeltoMethodShape::of(kOrvaneSelectorSetPreferenceData);
    ASSERT_NE(get, nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(get->structureOut, sizeof(PreferenceData));
    EXPECT_EQ(set->structureIn, sizeof(PreferenceData));
}

} // namespace
