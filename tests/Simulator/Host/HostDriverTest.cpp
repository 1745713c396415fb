// The Velto's driver that iokit-host serves over the card's ALSA controls, called as a
// client calls it: levels through the controls' dB scales, clamped to their ranges;
// the whole record with what the card has no control for kept by the host; a change on
// the device side posted on the data queue; the firmware version from bcdDevice.

#include "HostBusWorld.h"

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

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
        fBus.device.bcdDevice = 0x0112;
        fBus.plug("snd-usb-audio");
        ASSERT_TRUE(fBus.startHost());
        const io_service_t service =
            IOServiceGetMatchingService(0, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
        ASSERT_NE(service, IO_OBJECT_NULL) << fBus.host().errorOutput();
        ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &fConnection), KERN_SUCCESS);
        IOObjectRelease(service);
    }
    void TearDown() override {
        if (fQueue != nullptr) {
            IOConnectUnmapMemory(fConnection, 0, mach_task_self(),
                                 reinterpret_cast<vm_address_t>(fQueue));
            mach_port_destroy(mach_task_self(), fPort);
        }
        IOServiceClose(fConnection);
        EXPECT_TRUE(fBus.stopHost()) << fBus.host().errorOutput();
        EXPECT_TRUE(fBus.card().unknownRequests().empty());
    }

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

    TestSupport::HostBusWorld fBus;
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
        EXPECT_EQ(fBus.card().values(c.control), c.raw);
        EXPECT_EQ(Property(c.property), c.readBack);
    }
    // Mute is the playback switch turned off.
    ASSERT_EQ(SetProperty(1003, 1), kIOReturnSuccess);
    EXPECT_EQ(fBus.card().values("PCM Playback Switch"), (std::vector<long>{0, 0}));
    EXPECT_EQ(Property(1003), 1);
    EXPECT_EQ(Property(1), 0x0112); // the firmware, from bcdDevice
}

TEST_F(HostDriverTest, TheWholeRecordReachesEveryControlAndKeepsWhatTheCardLacks) {
    const Record record = MakeRecord(2048, -256, -512, 1, 0, 0);
    ASSERT_EQ(SetRecord(record), kIOReturnSuccess);
    EXPECT_EQ(fBus.card().values("PCM Playback Volume"), (std::vector<long>{240, 224}));
    EXPECT_EQ(fBus.card().values("Mic Capture Volume"), (std::vector<long>{128}));
    EXPECT_EQ(fBus.card().values("PCM Playback Switch"), (std::vector<long>{0, 0}));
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
    EXPECT_EQ(fBus.card().values("Mic Capture Volume"), (std::vector<long>{128}));
}

TEST_F(HostDriverTest, AChangeOnTheDeviceIsPostedOnTheDataQueue) {
    MapQueue();
    ASSERT_TRUE(fBus.card().waitForSubscribers(1, kWait));
    fBus.card().changeFromDevice("Mic Capture Volume", {40}); // +10 dB
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1006, 640}));
    fBus.card().changeFromDevice("PCM Playback Switch", {0, 0});
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1003, 1}));
    // The host's own writes are not reported back as device-side changes.
    ASSERT_EQ(SetProperty(1006, 1280), kIOReturnSuccess);
    fBus.card().changeFromDevice("Mic Capture Volume", {44});
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{2, 1006, 704}));
    // The device leaving stops the listener (code 1).
    fBus.unplug();
    EXPECT_EQ(NextEntry(), (std::vector<uint32_t>{1}));
}

} // namespace
