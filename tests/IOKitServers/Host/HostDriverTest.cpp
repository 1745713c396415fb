// The Velto's driver that iokit-host serves over the card's ALSA controls, called as a
// client calls it: levels through the controls' dB scales (each kind the USB audio
// driver and user controls give, and scales that do not hold together), clamped to their
// ranges; each setting on the control that stands for it, whatever the card's controls
// are named; the whole record with what the card has no control for kept by the host; a
// change on the device side posted on the data queue, read on the server's one thread;
// reads served without touching the card until it changes; the firmware version from
// bcdDevice.

#include "DecibelTlv.h"
#include "HostBusWorld.h"

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using TestSupport::AlsaControlEmulation;
namespace Tlv = TestSupport::DecibelTlv;

constexpr int kWait = 10000;
using Record = std::array<uint8_t, 10>;

Record MakeRecord(int16_t input, int16_t left, int16_t right, uint8_t mute, uint8_t linked,
                  uint8_t bitDepth) {
    Record record{};
    std::memcpy(record.data(), &input, 2);
    std::memcpy(record.data() + 2, &left, 2);
    std::memcpy(record.data() + 4, &right, 2);
    record[6] = mute;
    record[7] = linked;
    record[8] = bitDepth;
    return record;
}

class HostDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!StartsItself()) {
            Start(AlsaControlEmulation::veltoControls());
        }
    }
    virtual bool StartsItself() const { return false; }
    // The bus with one Velto whose card has `controls`, iokit-host serving it, and a
    // connection to the Velto's user client.
    void Start(std::vector<AlsaControlEmulation::Control> controls, bool events = true) {
        fBus.emplace(std::move(controls));
        if (!events) {
            fBus->card().refuseEvents();
        }
        fBus->device.bcdDevice = 0x0112;
        fBus->plug("snd-usb-audio");
        ASSERT_TRUE(fBus->startHost()) << fBus->host().errorOutput();
        const io_service_t service =
            IOServiceGetMatchingService(0, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
        ASSERT_NE(service, IO_OBJECT_NULL) << fBus->host().errorOutput();
        ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &fConnection), KERN_SUCCESS);
        IOObjectRelease(service);
    }
    void TearDown() override {
        if (!fBus) {
            return;
        }
        if (fQueue != nullptr) {
            IOConnectUnmapMemory(fConnection, 0, mach_task_self(),
                                 reinterpret_cast<vm_address_t>(fQueue));
            mach_port_destroy(mach_task_self(), fPort);
        }
        IOServiceClose(fConnection);
        EXPECT_TRUE(fBus->stopHost()) << fBus->host().errorOutput();
        EXPECT_TRUE(fBus->card().unknownRequests().empty());
    }
    TestSupport::HostBusWorld& Bus() { return *fBus; }

    IOReturn SetProperty(uint32_t id, int32_t value) {
        const uint64_t in[2] = {id, static_cast<uint32_t>(value)};
        return IOConnectCallScalarMethod(fConnection, 3, in, 2, nullptr, nullptr);
    }
    int32_t Property(uint32_t id) {
        const uint64_t in[1] = {id};
        uint64_t out[1] = {};
        uint32_t count = 1;
        EXPECT_EQ(IOConnectCallScalarMethod(fConnection, 2, in, 1, out, &count), kIOReturnSuccess);
        return static_cast<int32_t>(static_cast<uint32_t>(out[0]));
    }
    IOReturn SetRecord(const Record& record) {
        return IOConnectCallStructMethod(fConnection, 1002, record.data(), record.size(), nullptr,
                                         nullptr);
    }
    Record GetRecord() {
        Record record{};
        size_t size = record.size();
        EXPECT_EQ(IOConnectCallStructMethod(fConnection, 1001, nullptr, 0, record.data(), &size),
                  kIOReturnSuccess);
        EXPECT_EQ(size, record.size());
        return record;
    }
    void MapQueue() {
        fPort = IODataQueueAllocateNotificationPort();
        ASSERT_EQ(IOConnectSetNotificationPort(fConnection, 1, fPort, 0), kIOReturnSuccess);
        vm_address_t address = 0;
        vm_size_t size = 0;
        ASSERT_EQ(
            IOConnectMapMemory(fConnection, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
            kIOReturnSuccess);
        fQueue = reinterpret_cast<IODataQueueMemory*>(address);
    }
    std::vector<uint32_t> NextEntry() {
        EXPECT_EQ(IODataQueueWaitForAvailableData(fQueue, fPort), kIOReturnSuccess);
        std::vector<uint32_t> words(16);
        UInt32 size = static_cast<UInt32>(words.size() * 4);
        EXPECT_EQ(IODataQueueDequeue(fQueue, words.data(), &size), kIOReturnSuccess);
        words.resize(size / 4);
        return words;
    }

    std::optional<TestSupport::HostBusWorld> fBus;
    io_connect_t fConnection = 0;
    mach_port_t fPort = MACH_PORT_NULL;
    IODataQueueMemory* fQueue = nullptr;
};

TEST_F(HostDriverTest, LevelsGoThroughTheDecibelScalesAndAreClamped) {
    struct Case {
        uint32_t property;
        int32_t level;
        const char* control;
        std::vector<long> raw;
        int32_t readBack;
    };
    const Case cases[] = {
        // 1/4 dB steps: -4 dB is output step 240, the left side only.
        {1004, -256, "PCM Playback Volume", {240, 256}, -256},
        {1005, -512, "PCM Playback Volume", {240, 224}, -512},
        // A level between two steps goes to the nearer one and reads back as it was
        // given, since the control still shows what it was written as.
        {1006, 1000, "Mic Capture Volume", {63}, 1000},
        // Beyond the range: clamped, and read back as the control's end.
        {1004, 640, "PCM Playback Volume", {256, 224}, 0},
        {1006, -100, "Mic Capture Volume", {0}, 0},
        {1005, -20000, "PCM Playback Volume", {256, 0}, -4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        ASSERT_EQ(SetProperty(c.property, c.level), kIOReturnSuccess);
        EXPECT_EQ(Bus().card().values(c.control), c.raw);
        EXPECT_EQ(Property(c.property), c.readBack);
    }
    // Mute is the playback switch turned off.
    ASSERT_EQ(SetProperty(1003, 1), kIOReturnSuccess);
    EXPECT_EQ(Bus().card().values("PCM Playback Switch"), (std::vector<long>{0, 0}));
    EXPECT_EQ(Property(1003), 1);
    EXPECT_EQ(Property(1), 0x0112); // the firmware, from bcdDevice
}

TEST_F(HostDriverTest, TheWholeRecordReachesEveryControlAndKeepsWhatTheCardLacks) {
    const Record record = MakeRecord(2048, -256, -512, 1, 0, 0);
    ASSERT_EQ(SetRecord(record), kIOReturnSuccess);
    EXPECT_EQ(Bus().card().values("PCM Playback Volume"), (std::vector<long>{240, 224}));
    EXPECT_EQ(Bus().card().values("Mic Capture Volume"), (std::vector<long>{128}));
    EXPECT_EQ(Bus().card().values("PCM Playback Switch"), (std::vector<long>{0, 0}));
    EXPECT_EQ(GetRecord(), record);
    // Link and bit depth have no control: the host keeps them.
    EXPECT_EQ(Property(1002), 0);
    ASSERT_EQ(SetProperty(1002, 1), kIOReturnSuccess);
    EXPECT_EQ(GetRecord()[7], 1);
    // A record of the wrong size is refused and changes nothing.
    const uint8_t shortRecord[9] = {};
    EXPECT_NE(IOConnectCallStructMethod(fConnection, 1002, shortRecord, sizeof(shortRecord),
                                        nullptr, nullptr),
              kIOReturnSuccess);
    EXPECT_EQ(Bus().card().values("Mic Capture Volume"), (std::vector<long>{128}));
}

TEST_F(HostDriverTest, AChangeOnTheDeviceIsPostedOnTheDataQueue) {
    MapQueue();
    ASSERT_TRUE(Bus().card().waitForSubscribers(1, kWait));
    Bus().card().changeFromDevice("Mic Capture Volume", {40}); // +10 dB
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1006, 640}));
    Bus().card().changeFromDevice("PCM Playback Switch", {0, 0});
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1003, 1}));
    // The host's own writes are not reported back as device-side changes.
    ASSERT_EQ(SetProperty(1006, 1280), kIOReturnSuccess);
    Bus().card().changeFromDevice("Mic Capture Volume", {44});
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1006, 704}));
    // The device leaving stops the listener (code 1).
    Bus().unplug();
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{1}));
}

size_t ThreadCount(pid_t pid) {
    size_t count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_F(HostDriverTest, ReadsAreServedWithoutTouchingTheCardUntilItChanges) {
    MapQueue();
    ASSERT_TRUE(Bus().card().waitForSubscribers(1, kWait));
    // A second of an open pane: ten polls of its five properties, and the whole record.
    const size_t before = Bus().card().requestCount();
    for (int poll = 0; poll < 10; ++poll) {
        for (uint32_t property : {1003U, 1002U, 1004U, 1005U, 1006U}) {
            Property(property);
        }
    }
    GetRecord();
    EXPECT_EQ(Bus().card().requestCount(), before);
    // A change on the device is read once its event came, and read from then on.
    Bus().card().changeFromDevice("Mic Capture Volume", {40});
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1006, 640}));
    EXPECT_EQ(Property(1006), 640);
    EXPECT_GT(Bus().card().requestCount(), before);
    // The events are read on the server's one thread.
    EXPECT_EQ(ThreadCount(Bus().host().pid()), 1U);
}

class HostDriverCardTest : public HostDriverTest {
protected:
    bool StartsItself() const override { return true; }
};

TEST_F(HostDriverCardTest, ACardWithoutEventsIsReadAtEveryRequest) {
    ASSERT_NO_FATAL_FAILURE(Start(AlsaControlEmulation::veltoControls(), false));
    Bus().card().changeFromDevice("Mic Capture Volume", {40});
    EXPECT_EQ(Property(1006), 640);
    Bus().card().changeFromDevice("Mic Capture Volume", {44});
    EXPECT_EQ(Property(1006), 704);
    EXPECT_NE(Bus().host().errorOutput().find("its controls are read at every request"),
              std::string::npos)
        << Bus().host().errorOutput();
}

// Cards name their feature units' controls after the terminal they serve: whichever of
// the names a card has, each setting reaches the one control that stands for it there,
// the output's mute its volume's own switch before any other.
struct ControlNamesCase {
    const char* name;
    std::vector<AlsaControlEmulation::Control> controls;
    const char* outputVolume;
    const char* outputSwitch;
    const char* otherSwitch; // left alone by the mute; nullptr for none
    const char* inputVolume;
};

void PrintTo(const ControlNamesCase& c, std::ostream* out) {
    *out << c.name;
}

class HostDriverControlNamesTest : public HostDriverCardTest,
                                   public ::testing::WithParamInterface<ControlNamesCase> {};

TEST_P(HostDriverControlNamesTest, EachSettingReachesTheControlThatStandsForIt) {
    const ControlNamesCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.controls));
    ASSERT_EQ(SetProperty(1004, -256), kIOReturnSuccess); // -4 dB, the left side
    EXPECT_EQ(Bus().card().values(c.outputVolume), (std::vector<long>{240, 256}));
    ASSERT_EQ(SetProperty(1006, 1000), kIOReturnSuccess);
    EXPECT_EQ(Bus().card().values(c.inputVolume), (std::vector<long>{63}));
    ASSERT_EQ(SetProperty(1003, 1), kIOReturnSuccess);
    EXPECT_EQ(Bus().card().values(c.outputSwitch), (std::vector<long>{0, 0}));
    if (c.otherSwitch != nullptr) {
        EXPECT_EQ(Bus().card().values(c.otherSwitch), (std::vector<long>{1, 1}));
    }
    EXPECT_EQ(Property(1003), 1);
}

AlsaControlEmulation::Control OutputVolume(const char* name) {
    return {name, false, 0, 256, -6400, 0, {256, 256}};
}
AlsaControlEmulation::Control OutputSwitch(const char* name) {
    return {name, true, 0, 1, 0, 0, {1, 1}};
}
AlsaControlEmulation::Control InputVolume(const char* name) {
    return {name, false, 0, 192, 0, 4800, {72}};
}

INSTANTIATE_TEST_SUITE_P(
    HostDriver, HostDriverControlNamesTest,
    ::testing::Values(
        // The card lists another output's switch first; the mute takes the speaker's own.
        ControlNamesCase{
            "SpeakerWithItsOwnSwitch",
            {OutputSwitch("PCM Playback Switch"), OutputVolume("Master Playback Volume"),
             OutputVolume("Speaker Playback Volume"), OutputSwitch("Speaker Playback Switch"),
             InputVolume("Line Capture Volume"), InputVolume("Mic Capture Volume")},
            "Speaker Playback Volume",
            "Speaker Playback Switch",
            "PCM Playback Switch",
            "Mic Capture Volume"},
        // Without a switch of its own the output is muted by the first other one there is.
        ControlNamesCase{"HeadphonesMutedByTheMaster",
                         {OutputVolume("Headphone Playback Volume"),
                          OutputSwitch("Master Playback Switch"), InputVolume("Capture Volume")},
                         "Headphone Playback Volume",
                         "Master Playback Switch",
                         nullptr,
                         "Capture Volume"}),
    [](const ::testing::TestParamInfo<ControlNamesCase>& param) {
        return std::string(param.param.name);
    });

// One volume control with a dB scale of its own: the level it reads as from the value it
// starts with, then a level written, the raw value that takes and what reads back.
struct ScaleCase {
    const char* name;
    bool output; // the playback volume (property 1004, left), else the capture volume (1006)
    Tlv::Words scale;
    long initial;
    int32_t initialLevel;
    int32_t written;
    long writtenRaw;
    int32_t readBack;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.name;
}

class HostDriverScaleTest : public HostDriverCardTest,
                            public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(HostDriverScaleTest, LevelsFollowTheControlsScale) {
    const ScaleCase& c = GetParam();
    auto controls = AlsaControlEmulation::veltoControls();
    const char* name = c.output ? "PCM Playback Volume" : "Mic Capture Volume";
    for (auto& control : controls) {
        if (control.name == name) {
            control.decibelScale = c.scale;
            control.values[0] = c.initial;
        }
    }
    ASSERT_NO_FATAL_FAILURE(Start(controls));
    const uint32_t property = c.output ? 1004 : 1006;
    EXPECT_EQ(Property(property), c.initialLevel) << Bus().host().errorOutput();
    ASSERT_EQ(SetProperty(property, c.written), kIOReturnSuccess);
    EXPECT_EQ(Bus().card().values(name)[0], c.writtenRaw);
    EXPECT_EQ(Property(property), c.readBack);
}

constexpr int32_t kGainMute = -9999999;

Tlv::Words NestedLargerRange() {
    Tlv::Words words = Tlv::range({{0, 192, Tlv::range({{0, 192, Tlv::minMax(0, 4800)}})}});
    words[5] = 4000; // the inner range's length, far past the words there are
    return words;
}

// The output spans -64…0 dB over 0…256; without a dB scale the input counts as 0…+48 dB
// over 0…192, evenly.
INSTANTIATE_TEST_SUITE_P(
    HostDriver, HostDriverScaleTest,
    ::testing::Values(
        // A muted minimum reads as the lowest audible step (-63.75 dB), and the lowest
        // level is written as that step.
        ScaleCase{"MinMaxMute", true, Tlv::minMax(-6400, 0, true), 0, -4080, -4096, 1, -4080},
        ScaleCase{"ScaleWithMute", true, Tlv::scale(-6400, 25, true), 0, -4080, -4096, 1, -4080},
        ScaleCase{"RangeWithAMutedFirstStep", true,
                  Tlv::range({{0, 0, Tlv::scale(kGainMute, 0, false)},
                              {1, 256, Tlv::scale(-6375, 25, false)}}),
                  0, -4080, -4096, 1, -4080},
        // Linear in amplitude from silence: half way is -6 dB; the lowest audible step
        // is 1/256 of full amplitude (-48.2 dB).
        ScaleCase{"LinearFromSilence", true, Tlv::linear(kGainMute, 0), 128, -385, -4096, 1, -3083},
        // Scales that do not hold together count as none: the input's own range, evenly.
        ScaleCase{"RangeWithAGap", false,
                  Tlv::range({{0, 95, Tlv::minMax(0, 2375)}, {97, 192, Tlv::minMax(2425, 4800)}}),
                  96, 1536, 3072, 192, 3072},
        ScaleCase{"RangeInsideALargerRange", false, NestedLargerRange(), 96, 1536, 768, 48, 768}),
    [](const ::testing::TestParamInfo<ScaleCase>& param) { return std::string(param.param.name); });

} // namespace
