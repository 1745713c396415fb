// The settings model's record, its single settings and their exchange with the device.

#include "DeviceTestFixture.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A settings model whose rules answer as told and note each time they are asked.
class JudgedPreferences : public OrvaneUsbVeltoPreferences {
public:
    // The constructor is private, so this is the way to get an object, and it comes already held
    // by the Retained that adopts it.
    static Retained<JudgedPreferences> init() {
        return Retained<JudgedPreferences>::adopt(new JudgedPreferences());
    }
    // Each rule appends its own name and a space to fAsked before answering. One string therefore
    // shows which rules ran and in what order, for example "configuration availability ".
    bool ValidateAvailability() override {
        fAsked += "availability ";
        return fAvailable;
    }
    bool ValidateConfiguration() override {
        fAsked += "configuration ";
        return fValid;
    }
    bool ValidateAndFixConfiguration() override {
        fAsked += "fix ";
        return fFixed;
    }

    std::string fAsked;
    // The starting answers accept everything and report nothing fixed, so a test changes just the
    // answer it is about.
    bool fAvailable = true;
    bool fValid = true;
    bool fFixed = false;

private:
    // False makes the object writable. The test below needs that, because a read-only object
    // refuses SetBitDepth and SavePreferences whatever its rules answer.
    JudgedPreferences() : OrvaneUsbVeltoPreferences(false) {}
};

// Gives a test one attached device, a writable settings object and a client already connected.
// Tests compare three places: the object's working record, its reference copy and what the
// simulated driver received.
class SettingsModelTest : public DeviceTestFixture {
protected:
    // The order matters: the base prepares the environment, and the device must be attached before
    // Connect can find it. If the ASSERT fails, the test body is skipped, but TearDown still runs.
    void SetUp() override {
        DeviceTestFixture::SetUp();
        fDevice = Attach();
        fPrefs = OrvaneUsbVeltoPreferences::init();
        fClient = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
        ASSERT_EQ(fClient->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);
    }
    void TearDown() override {
        // The connection is closed before the base takes its environment down. A test may have
        // disconnected already, so this can be a second Disconnect.
        fClient->Disconnect();
        DeviceTestFixture::TearDown();
    }
    // The property writes the driver received, as (property, value) pairs.
    std::vector<std::vector<uint64_t>> PropertyWrites() {
        // Entries keep the order of the driver's call log, which grows through the whole test, so
        // back() is the latest write.
        std::vector<std::vector<uint64_t>> writes;
        for (const DriverCall& call : Calls(fDevice)) {
            // Calls with other selectors are left out. An empty result means that no single
            // setting was sent, not that the driver heard nothing.
            if (call.selector == kOrvaneSelectorSetProperty) {
                writes.push_back(call.scalars);
            }
        }
        return writes;
    }
    // Returns a copy of the record's raw bytes, so a snapshot taken before a change stays as it
    // was and a difference in any field shows.
    std::vector<uint8_t> RecordBytes() const {
        const PreferenceData& record = fPrefs->GetPreferenceRecord();
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        return {bytes, bytes + sizeof(record)};
    }

    // The name under which Calls, Device and Sim address the attached device.
    std::string fDevice;
    Retained<OrvaneUsbVeltoPreferences> fPrefs;
    Retained<OrvaneUsbVeltoUserClient> fClient;
};

TEST_F(SettingsModelTest, NewObjectHoldsTheDefaults) {
    // Both kinds of object must start from the same values; read-only affects what may be done
    // later, not the defaults.
    for (bool readOnly : {false, true}) {
        auto prefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(readOnly);
        EXPECT_EQ(prefs->IsReadOnly(), readOnly);
        EXPECT_EQ(prefs->GetVolume(0), 1152);
        EXPECT_EQ(prefs->GetVolume(1), 0);
        EXPECT_EQ(prefs->GetVolume(2), 0);
        EXPECT_TRUE(prefs->GetIsLinked(1));
        EXPECT_FALSE(prefs->GetIsMute(1));
        EXPECT_EQ(prefs->GetBitDepth(), 1);
        EXPECT_FALSE(prefs->SettingsHaveChanged());
        EXPECT_EQ(prefs->GetHighestSampleRate(), 48000u);
        EXPECT_TRUE(prefs->ValidateAvailability());
        EXPECT_TRUE(prefs->ValidateConfiguration());
        EXPECT_FALSE(prefs->ValidateAndFixConfiguration());
    }
    // Ten bytes, low byte first: 1152 is 0x0480 and appears as 80 04, followed by two zero output
    // levels. The two ones among the last four bytes are the link and the bit depth. A changed
    // field size or order breaks this comparison.
    EXPECT_EQ(RecordBytes(),
              (std::vector<uint8_t>{0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}));
}

TEST_F(SettingsModelTest, VolumeIsStoredAsSixteenBitsAndSentWidenedWithItsSign) {
    struct Case {
        int channel;
        int value;
        int stored;
        uint32_t property;
    };
    // Levels are cut to 16 bits, not clamped: 70000 - 65536 = 4464. The 1216 case shows that a
    // level above the default 1152 passes unchanged.
    const Case cases[] = {
        {1, -256, -256, 1004},
        {1, 70000, 4464, 1004},
        {0, 1152 + 64, 1216, 1006},
        {2, -1, -1, 1005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        fPrefs->SetVolume(fClient.get(), c.channel, c.value);
        EXPECT_EQ(fPrefs->GetVolume(c.channel), c.stored);
        ASSERT_FALSE(PropertyWrites().empty());
        // The level is widened to 32 bits with its sign and then to 64 bits with zeros, so -256
        // arrives as 0x00000000FFFFFF00. Casting straight to uint64_t would fill the upper half
        // with ones and not match.
        EXPECT_EQ(PropertyWrites().back(),
                  (std::vector<uint64_t>{c.property,
                                         static_cast<uint32_t>(static_cast<int32_t>(c.stored))}));
        EXPECT_EQ(Device(fDevice).properties.at(std::to_string(c.property)), c.stored);
    }
    // Set again because the loop left 4464 in channel 1. As 16 bits -256 is 0xFF00, so the low
    // byte 00 comes first, at offset 2, right after the input level.
    fPrefs->SetVolume(fClient.get(), 1, -256);
    std::vector<uint8_t> bytes = RecordBytes();
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0xFF);
}

TEST_F(SettingsModelTest, ChannelOutsideTheThreeChangesAndSendsNothing) {
    // Tries the first number past the last channel, a negative one and one far outside.
    for (int channel : {3, -1, 1000}) {
        SCOPED_TRACE(channel);
        std::vector<uint8_t> before = RecordBytes();
        fPrefs->SetVolume(fClient.get(), channel, 99);
        fPrefs->SetIsMute(fClient.get(), channel, true);
        fPrefs->SetIsLinked(fClient.get(), channel, false);
        // Unknown channels answer 0 and false. For the link that differs from the stored default,
        // which is true, so the answer does not come from the record.
        EXPECT_EQ(fPrefs->GetVolume(channel), 0);
        EXPECT_FALSE(fPrefs->GetIsLinked(channel));
        EXPECT_EQ(RecordBytes(), before);
    }
    // The input channel has no mute or link.
    fPrefs->SetIsMute(fClient.get(), 0, true);
    fPrefs->SetIsLinked(fClient.get(), 0, false);
    EXPECT_FALSE(fPrefs->GetIsMute(0));
    // Checked once at the end, so it covers the calls of the loop above as well.
    EXPECT_TRUE(PropertyWrites().empty());
}

TEST_F(SettingsModelTest, MuteAndLinkAnswerBothOutputChannelsAlike) {
    struct Case {
        bool mute;
        int channel;
        int argument;
        uint32_t property;
        uint8_t stored;
    };
    // The cases run on one object and build on each other: mute goes on, off and on again. A
    // nonzero argument is stored and sent as 1, so 5 arrives as 1.
    const Case cases[] = {
        {true, 2, 1, 1003, 1},  {true, 1, 0, 1003, 0},  {true, 2, 5, 1003, 1},
        {false, 1, 0, 1002, 0}, {false, 2, 1, 1002, 1}, {false, 2, 0, 1002, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.mute ? "mute" : "link") << " channel " << c.channel
                                          << " argument " << c.argument);
        if (c.mute) {
            fPrefs->SetIsMute(fClient.get(), c.channel, c.argument);
        } else {
            fPrefs->SetIsLinked(fClient.get(), c.channel, c.argument);
        }
        // The value was set through one channel and is read through both, because the record has a
        // single mute flag and a single link flag for the pair.
        for (int channel : {1, 2}) {
            EXPECT_EQ(c.mute ? fPrefs->GetIsMute(channel) : fPrefs->GetIsLinked(channel),
                      c.stored != 0);
        }
        const PreferenceData& record = fPrefs->GetPreferenceRecord();
        EXPECT_EQ(c.mute ? record.isOutputMute : record.isOutputLinked, c.stored);
        EXPECT_EQ(PropertyWrites().back(), (std::vector<uint64_t>{c.property, c.stored}));
    }
}

TEST_F(SettingsModelTest, BitDepthIsRefusedOnReadOnlyObjectAndNeverSentAlone) {
    auto readOnly = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    // The refusal is reported by the result, and the default 1 stays in place.
    EXPECT_FALSE(readOnly->SetBitDepth(0));
    EXPECT_EQ(readOnly->GetBitDepth(), 1);

    EXPECT_TRUE(fPrefs->SetBitDepth(0));
    EXPECT_EQ(fPrefs->GetBitDepth(), 0);
    // The field is one byte wide, so 0x1FF keeps its low eight bits, 0xFF, and the call still
    // succeeds.
    EXPECT_TRUE(fPrefs->SetBitDepth(0x1FF));
    EXPECT_EQ(fPrefs->GetBitDepth(), 0xFF);
    EXPECT_TRUE(fPrefs->SettingsHaveChanged());
    // Unlike level, mute and link, a new bit depth stays in the object until SetPreferences sends
    // the whole record.
    EXPECT_TRUE(PropertyWrites().empty());
    EXPECT_TRUE(fPrefs->SetPreferences(fClient.get()));
    EXPECT_EQ(Device(fDevice).bitDepth, 0xFF);
}

TEST_F(SettingsModelTest, ChangeDetectionFollowsTheReferenceCopy) {
    // Changes are found by comparing values, not by noting that a setter ran: writing 0 over 0 is
    // no change.
    fPrefs->SetVolume(fClient.get(), 1, 0);
    EXPECT_FALSE(fPrefs->SettingsHaveChanged()) << "same level as the reference copy";
    fPrefs->SetVolume(fClient.get(), 1, 640);
    EXPECT_TRUE(fPrefs->SettingsHaveChanged());

    // A refused record still moves the reference copy.
    auto offline = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
    EXPECT_FALSE(fPrefs->SetPreferences(offline.get()));
    // After the failed send the answer is false, so it does not prove that the device holds the
    // same record.
    EXPECT_FALSE(fPrefs->SettingsHaveChanged());

    fPrefs->SetIsMute(fClient.get(), 1, true);
    EXPECT_TRUE(fPrefs->SettingsHaveChanged());
    EXPECT_TRUE(fPrefs->SetPreferences(fClient.get()));
    EXPECT_FALSE(fPrefs->SettingsHaveChanged());
    DeviceState device = Device(fDevice);
    EXPECT_EQ(device.volume[1], 640);
    EXPECT_EQ(device.isOutputMute, 1);
}

TEST_F(SettingsModelTest, RecordFromDeviceMarkedFixedCountsAsChanged) {
    // A read-only first run has nothing to load and pushes the defaults marked fixed.
    auto daemonPrefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    EXPECT_FALSE(daemonPrefs->LoadPreferences());
    auto daemonClient = OrvaneUsbVeltoUserClient::initWithPreferences(daemonPrefs.get());
    ASSERT_EQ(daemonClient->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);
    EXPECT_TRUE(daemonPrefs->SetPreferences(daemonClient.get()));
    daemonClient->Disconnect();
    EXPECT_EQ(Device(fDevice).isFixedOnLoad, 1);

    EXPECT_TRUE(fPrefs->GetPreferences(fClient.get()));
    EXPECT_EQ(fPrefs->GetPreferenceRecord().isFixedOnLoad, 1);
    // Both copies are equal byte for byte, so the change reported below comes from the mark itself
    // and not from a difference between them.
    EXPECT_EQ(std::memcmp(&fPrefs->GetPreferenceRecord(), &fPrefs->GetReferenceRecord(),
                          sizeof(PreferenceData)),
              0);
    EXPECT_TRUE(fPrefs->SettingsHaveChanged());
}

TEST_F(SettingsModelTest, RecordReadFromDeviceBecomesBothCopies) {
    // Changes the left output level on the device without the settings object knowing.
    Sim({"set", fDevice, "1004", "-640"});
    // With a null client the change stays local. The input level becomes 5 here while the device
    // keeps 1152, and the read below must bring 1152 back.
    fPrefs->SetVolume(nullptr, 0, 5);
    EXPECT_TRUE(fPrefs->GetPreferences(fClient.get()));
    EXPECT_EQ(fPrefs->GetVolume(1), -640);
    EXPECT_EQ(fPrefs->GetVolume(0), 1152);
    EXPECT_FALSE(fPrefs->SettingsHaveChanged());
}

TEST_F(SettingsModelTest, ClosedConnectionFailsEveryExchangeAndKeepsTheReferenceCopy) {
    // Makes the working record differ from the reference copy, 77 against 0, so a failed read that
    // touched the reference would show.
    fPrefs->SetVolume(fClient.get(), 2, 77);
    fClient->Disconnect();
    // A copy is taken because the accessor refers to the object's own record, which would
    // otherwise be compared with itself.
    PreferenceData reference = fPrefs->GetReferenceRecord();
    EXPECT_FALSE(fPrefs->GetPreferences(fClient.get()));
    EXPECT_EQ(std::memcmp(&reference, &fPrefs->GetReferenceRecord(), sizeof(reference)), 0);
    uint32_t value = 0;
    EXPECT_FALSE(fPrefs->GetProperty(fClient.get(), 1004, &value));
    EXPECT_FALSE(fPrefs->SetProperty(fClient.get(), 1004, 1));
    // The change is kept for the next whole-record exchange.
    fPrefs->SetVolume(fClient.get(), 2, 78);
    // SetVolume stores the level even when it cannot be sent, and the caller sees this only
    // through SettingsHaveChanged.
    EXPECT_EQ(fPrefs->GetVolume(2), 78);
    EXPECT_TRUE(fPrefs->SettingsHaveChanged());
}

TEST_F(SettingsModelTest, SinglePropertiesGoThroughTheUserClient) {
    uint32_t value = 0;
    EXPECT_TRUE(fPrefs->SetProperty(fClient.get(), 1006, 2048));
    EXPECT_TRUE(fPrefs->GetProperty(fClient.get(), 1006, &value));
    EXPECT_EQ(value, 2048u);
    EXPECT_EQ(Device(fDevice).volume[0], 2048);
    // Makes the driver fail a read of 1005, while value still holds the 2048 read from 1006.
    Sim({"fault", fDevice, "get-property:1005"});
    EXPECT_FALSE(fPrefs->GetProperty(fClient.get(), 1005, &value));
    EXPECT_EQ(value, 2048u) << "a failed read leaves the value alone";
}

TEST_F(SettingsModelTest, EveryPathAsksItsRulesAndARefusalChangesNothing) {
    // Gives the device a level unlike the default 0, so it can be followed into the object, into
    // the file and back out.
    Sim({"set", fDevice, "1004", "-640"});
    auto judged = JudgedPreferences::init();
    auto client = OrvaneUsbVeltoUserClient::initWithPreferences(judged.get());
    ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);

    // Accepted: each operation asks exactly its own rules, in order.
    EXPECT_TRUE(judged->GetPreferences(client.get()));
    // The exchange takes the log and empties it in one step, so each expected string covers just
    // the one call before it.
    EXPECT_EQ(std::exchange(judged->fAsked, ""), "configuration availability ");
    EXPECT_TRUE(judged->SetBitDepth(3));
    EXPECT_EQ(std::exchange(judged->fAsked, ""), "configuration ");
    // Writes -640 and bit depth 3 to the file. The refused save further down is judged against
    // these values.
    EXPECT_TRUE(judged->SavePreferences());
    EXPECT_EQ(std::exchange(judged->fAsked, ""), "configuration ");
    EXPECT_TRUE(judged->LoadPreferences());
    EXPECT_EQ(std::exchange(judged->fAsked, ""), "fix ");
    EXPECT_EQ(judged->GetPreferenceRecord().isFixedOnLoad, 0);

    // A device that is not available: the record read is put back.
    judged->SetVolume(nullptr, 1, 5);
    judged->fAvailable = false;
    EXPECT_FALSE(judged->GetPreferences(client.get()));
    EXPECT_EQ(judged->GetVolume(1), 5);
    EXPECT_TRUE(judged->SettingsHaveChanged()) << "the reference copy stays";

    // A configuration refused: availability is not asked, nothing changes or is written.
    judged->fAvailable = true;
    judged->fValid = false;
    // The unavailable read above left its own questions in the log.
    judged->fAsked.clear();
    EXPECT_FALSE(judged->GetPreferences(client.get()));
    EXPECT_EQ(judged->fAsked, "configuration ");
    EXPECT_EQ(judged->GetVolume(1), 5);
    EXPECT_FALSE(judged->SetBitDepth(9));
    EXPECT_EQ(judged->GetBitDepth(), 3);
    EXPECT_FALSE(judged->SavePreferences());
    // A separate read-only object sees what the file holds and nothing of judged's memory: -640
    // from the earlier save, not the working 5.
    auto reader = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    EXPECT_TRUE(reader->LoadPreferences());
    EXPECT_EQ(reader->GetVolume(1), -640) << "the refused save wrote nothing";

    // A load that had to fix something marks the record although every key was read.
    judged->fValid = true;
    judged->fFixed = true;
    EXPECT_TRUE(judged->LoadPreferences());
    EXPECT_EQ(judged->GetPreferenceRecord().isFixedOnLoad, 1);
    // TearDown disconnects the fixture's own client, so this one is closed here.
    client->Disconnect();
}

} // namespace
