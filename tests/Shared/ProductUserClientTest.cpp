// The product's user client: the whole settings record and the pass-through calls.

#include "DeviceTestFixture.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Drives a user client against the simulated driver and checks it from both ends: the status each
// call returns, and the calls and device state the simulator recorded. SetUp starts the simulator
// before it creates the settings model and the client, and a test must go through ConnectTo before
// its calls can reach the driver. Connecting puts the first entry in the driver's log, so a test's
// own calls start at index 1. TearDown disconnects while the simulator is still running.
class ProductUserClientTest : public DeviceTestFixture {
protected:
    void SetUp() override {
        DeviceTestFixture::SetUp();
        fPrefs = OrvaneUsbVeltoPreferences::init();
        fClient = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
    }
    void TearDown() override {
        fClient->Disconnect();
        DeviceTestFixture::TearDown();
    }
    void ConnectTo(const std::string& device) {
        fDevice = device;
        ASSERT_EQ(fClient->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);
    }

    std::string fDevice;
    Retained<OrvaneUsbVeltoPreferences> fPrefs;
    Retained<OrvaneUsbVeltoUserClient> fClient;
};

TEST_F(ProductUserClientTest, NeedsASettingsModelAndHoldsIt) {
    EXPECT_FALSE(OrvaneUsbVeltoUserClient::initWithPreferences(nullptr));
    NSUInteger held = fPrefs->retainCount();
    {
        auto another = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
        ASSERT_TRUE(another);
        EXPECT_TRUE(another->HasPreferences());
        // The client adds one reference to the settings model and drops it when it is destroyed.
        EXPECT_EQ(fPrefs->retainCount(), held + 1);
    }
    EXPECT_EQ(fPrefs->retainCount(), held);
}

TEST_F(ProductUserClientTest, EveryCallIsOfflineFirstWhileNotConnected) {
    PreferenceData record = kPreferenceDataDefaults;
    // Differs from the defaults, so the comparison at the end would also notice a failed read that
    // filled in default values.
    record.volume[1] = 123;
    const PreferenceData before = record;
    uint8_t buffer[16];
    size_t size = sizeof(buffer);
    EXPECT_EQ(fClient->GetPreferenceData(&record), kIOReturnOffline);
    EXPECT_EQ(fClient->SetPreferenceData(&record), kIOReturnOffline);
    // The connection is checked before the arguments: a null record, or five scalars in the next
    // call, is a bad argument only once connected.
    EXPECT_EQ(fClient->GetPreferenceData(nullptr), kIOReturnOffline);
    EXPECT_EQ(fClient->GetData(1001, nullptr, nullptr, 5, 0, 0, 0, 0), kIOReturnOffline);
    EXPECT_EQ(fClient->GetData(1001, buffer, &size, 0, 0, 0, 0, 0), kIOReturnOffline);
    EXPECT_EQ(fClient->SetData(1002, &record, sizeof(record)), kIOReturnOffline);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0);
}

TEST_F(ProductUserClientTest, WholeRecordTravelsAsTenBytes) {
    ConnectTo(Attach());
    PreferenceData record{};
    EXPECT_EQ(fClient->GetPreferenceData(&record), kIOReturnSuccess);
    EXPECT_EQ(std::memcmp(&record, &kPreferenceDataDefaults, sizeof(record)), 0);

    record.volume[0] = -2;
    record.volume[2] = 4096;
    record.isOutputMute = 1;
    record.bitDepth = 0;
    EXPECT_EQ(fClient->SetPreferenceData(&record), kIOReturnSuccess);
    DeviceState device = Device(fDevice);
    EXPECT_EQ(device.volume[0], -2);
    EXPECT_EQ(device.volume[2], 4096);
    EXPECT_EQ(device.isOutputMute, 1);
    EXPECT_EQ(device.bitDepth, 0);
    // Writing the whole record also changes the separate property "1006", which now holds the same
    // -2 as volume[0].
    EXPECT_EQ(device.properties.at("1006"), -2);

    std::vector<DriverCall> calls = Calls(fDevice);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[1].selector, kOrvaneSelectorGetPreferenceData);
    EXPECT_TRUE(calls[1].scalars.empty());
    EXPECT_EQ(calls[2].selector, kOrvaneSelectorSetPreferenceData);
    EXPECT_TRUE(calls[2].scalars.empty());
    // Ten bytes, low byte first: -2 is fe ff, 0 is 00 00 and 4096 (0x1000) is 00 10. In the last
    // four, 01 01 00 00, the first is the mute set above and the third is the cleared bitDepth.
    EXPECT_EQ(calls[2].structure, "feff0000001001010000");

    EXPECT_EQ(fClient->GetPreferenceData(nullptr), kIOReturnBadArgument);
    EXPECT_EQ(fClient->SetPreferenceData(nullptr), kIOReturnBadArgument);
}

TEST_F(ProductUserClientTest, PassThroughCallsReachAnySelector) {
    ConnectTo(Attach());
    PreferenceData record{};
    size_t size = sizeof(record);
    EXPECT_EQ(fClient->GetData(1001, &record, &size, 0, 1, 2, 3, 4), kIOReturnSuccess);
    // The size goes in as the buffer's capacity and comes back as the number of bytes delivered.
    EXPECT_EQ(size, sizeof(record));
    EXPECT_EQ(record.volume[0], 1152);

    record.volume[1] = 77;
    EXPECT_EQ(fClient->SetData(1002, &record, sizeof(record)), kIOReturnSuccess);
    EXPECT_EQ(Device(fDevice).volume[1], 77);

    UcMsgData message{};
    size = sizeof(message);
    // The status is left unchecked because only what the driver logged matters here: selector 4
    // with the single scalar 42, and not the zeros after it.
    fClient->GetData(4, &message, &size, 1, 42, 0, 0, 0);

    std::vector<DriverCall> calls = Calls(fDevice);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_TRUE(calls[1].scalars.empty()) << "a count of 0 passes no scalars";
    EXPECT_EQ(calls[3].selector, 4u);
    EXPECT_EQ(calls[3].scalars, (std::vector<uint64_t>{42}));
}

TEST_F(ProductUserClientTest, PassThroughArgumentsAreCheckedBeforeTheDriver) {
    ConnectTo(Attach());
    uint8_t buffer[16];
    size_t size = sizeof(buffer);
    size_t noRoom = 0;
    struct Case {
        const char* name;
        IOReturn status;
    };
    // The calls run while this array is being built; the loop afterwards only compares the stored
    // statuses.
    const Case cases[] = {
        {"five scalars", fClient->GetData(4, buffer, &size, 5, 1, 2, 3, 4)},
        {"neither buffer nor size", fClient->GetData(4, nullptr, nullptr, 0, 0, 0, 0, 0)},
        {"buffer without size", fClient->GetData(4, buffer, nullptr, 0, 0, 0, 0, 0)},
        {"capacity without buffer", fClient->GetData(4, nullptr, &size, 0, 0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, kIOReturnBadArgument) << c.name;
    }
    // No buffer is needed for no room at all; that reaches the driver.
    fClient->GetData(4, nullptr, &noRoom, 0, 0, 0, 0, 0);
    // One entry is from connecting and one from the call without room, so the four refused calls
    // never got to the driver.
    EXPECT_EQ(Calls(fDevice).size(), 2u);
}

} // namespace
