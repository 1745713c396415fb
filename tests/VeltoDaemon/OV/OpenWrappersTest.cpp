// The open wrappers against hand-made USB device and interface objects, whose answers a
// test chooses, with the one-second wait between attempts replaced by a counter.

#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"
#include "VeltoDaemon/OV/MessageCenter.h"
#include "VeltoDaemon/OV/USB/ExclusiveOpenRetryTesting.h"
#include "VeltoDaemon/OV/USB/OpenDevice.h"
#include "VeltoDaemon/OV/USB/OpenInterface.h"
#include "VeltoDaemon/OV/USB/USBInterfaceUUIDs.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr IOReturn kBusy = kIOReturnExclusiveAccess;

// Answers every open with the next queued status, and the last one once the queue is down
// to it.
struct Answers {
    // Must hold at least one status, since Next reads the front without looking. {kBusy} is
    // therefore busy for good, while {kBusy, kIOReturnError} is busy once and then fails on every
    // later call.
    std::deque<IOReturn> queued;
    int calls = 0;
    IOReturn Next() {
        ++calls;
        IOReturn answer = queued.front();
        if (queued.size() > 1) {
            queued.pop_front();
        }
        return answer;
    }
};

struct FakeDevice {
    // Must stay the first member. Interface() hands out its address, the wrapper passes that back
    // as self, and Of casts it straight to FakeDevice, which works only while this pointer sits at
    // the start of the object.
    IOUSBDeviceStruct187* functions;
    Answers opens;
    int closes = 0;

    static FakeDevice& Of(void* self) { return *static_cast<FakeDevice*>(self); }
    static IOReturn Open(void* self) { return Of(self).opens.Next(); }
    static IOReturn Close(void* self) {
        ++Of(self).closes;
        return kIOReturnSuccess;
    }

    explicit FakeDevice(std::deque<IOReturn> answers) : functions(&table), opens{answers} {
        table.USBDeviceOpen = &Open;
        table.USBDeviceClose = &Close;
    }
    IOUSBDeviceStruct187** Interface() { return &functions; }

    // Value-initialised, so the entries the constructor does not fill are null and a call through
    // one would crash. A copied fake would still point at the original's table.
    IOUSBDeviceStruct187 table{};
};

struct FakeInterface {
    IOUSBInterfaceStruct183* functions;
    Answers opens;
    IOReturn getDeviceAnswer = kIOReturnSuccess;
    io_service_t device = 0x2201;
    int closes = 0;

    static FakeInterface& Of(void* self) { return *static_cast<FakeInterface*>(self); }
    static IOReturn Open(void* self) { return Of(self).opens.Next(); }
    static IOReturn Close(void* self) {
        ++Of(self).closes;
        return kIOReturnSuccess;
    }
    static IOReturn GetDevice(void* self, io_service_t* device) {
        *device = Of(self).device;
        return Of(self).getDeviceAnswer;
    }

    explicit FakeInterface(std::deque<IOReturn> answers) : functions(&table), opens{answers} {
        table.USBInterfaceOpen = &Open;
        table.USBInterfaceClose = &Close;
        table.GetDevice = &GetDevice;
    }
    IOUSBInterfaceStruct183** Interface() { return &functions; }

    IOUSBInterfaceStruct183 table{};
};

// Counted in globals because the sleep replacement captures nothing. SetUp clears them for each
// test, and the test that counts sleeps per case clears them again itself.
int gSleeps = 0;
unsigned gSleptSeconds = 0;

class OpenWrappersTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSleeps = 0;
        gSleptSeconds = 0;
        fRealSleep = OV::USB::Testing::ReplaceOpenRetrySleep([](unsigned seconds) {
            ++gSleeps;
            gSleptSeconds += seconds;
        });
    }
    void TearDown() override { OV::USB::Testing::ReplaceOpenRetrySleep(fRealSleep); }

    OV::USB::Testing::SleepFunction fRealSleep = nullptr;
    // Held by pointer: the center's destructor may throw, a fixture's may not.
    std::unique_ptr<OV::MessageCenter<OV::IOServiceGoneDeadMessage>> fCenterStorage =
        std::make_unique<OV::MessageCenter<OV::IOServiceGoneDeadMessage>>();
    // Bound to the object above, so it has to be declared after fCenterStorage: members are
    // initialised in the order of their declaration.
    OV::MessageCenter<OV::IOServiceGoneDeadMessage>& fCenter = *fCenterStorage;
};

// Gives the status a wrapper threw, or nothing when the call returned. Only int is caught, which
// is what an IOReturn is; an exception of another type goes on and fails the test.
std::optional<int> ThrownInt(const std::function<void()>& call) {
    try {
        call();
    } catch (int status) {
        return status;
    }
    return std::nullopt;
}

constexpr io_service_t kService = 0x1103;

} // namespace

TEST_F(OpenWrappersTest, DeviceOpenRetriesOnlyWhileAnotherClientHoldsIt) {
    struct Case {
        const char* name;
        std::deque<IOReturn> answers;
        std::optional<int> thrown;
        int opens;
        int sleeps;
    };
    // The first attempt plus at most ten retries makes 11 opens with 10 sleeps between them. Ten
    // busy answers and then a success are thus the longest wait that still opens; an eleventh busy
    // answer is thrown. A failure other than kBusy ends the loop wherever it comes, as in the last
    // case: busy, one sleep, error, so 2 opens.
    const Case cases[] = {
        {"opens at once", {kIOReturnSuccess}, std::nullopt, 1, 0},
        {"released after three seconds",
         {kBusy, kBusy, kBusy, kIOReturnSuccess},
         std::nullopt,
         4,
         3},
        {"opened by the last retry",
         {kBusy, kBusy, kBusy, kBusy, kBusy, kBusy, kBusy, kBusy, kBusy, kBusy, kIOReturnSuccess},
         std::nullopt,
         11,
         10},
        {"held throughout", {kBusy}, kBusy, 11, 10},
        {"other failure is not retried", {kIOReturnNotPrivileged}, kIOReturnNotPrivileged, 1, 0},
        {"busy, then another failure", {kBusy, kIOReturnError}, kIOReturnError, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSleeps = 0;
        gSleptSeconds = 0;
        FakeDevice device(c.answers);
        std::optional<int> thrown = ThrownInt([&] {
            OV::USB::OpenDevice open(kService, device.Interface(), fCenter);
            EXPECT_EQ(fCenter.CountRecipients(), 1u);
        });
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(device.opens.calls, c.opens);
        EXPECT_EQ(gSleeps, c.sleeps);
        EXPECT_EQ(gSleptSeconds, static_cast<unsigned>(c.sleeps));
        EXPECT_EQ(device.closes, c.thrown ? 0 : 1) << "closed only when it was opened";
        EXPECT_EQ(fCenter.CountRecipients(), 0u);
    }
}

TEST_F(OpenWrappersTest, DeviceIsNotClosedOnceItsServiceHasGone) {
    FakeDevice device({kIOReturnSuccess});
    {
        OV::USB::OpenDevice open(kService, device.Interface(), fCenter);
        // The wrapper learns here that its service is gone, so its destructor at the end of the
        // block leaves the device alone.
        fCenter.DistributeMessage(OV::IOServiceGoneDeadMessage{kService}, 0);
    }
    EXPECT_EQ(device.closes, 0);
}

TEST_F(OpenWrappersTest, InterfaceOpensOnceAndWatchesBothServices) {
    // The constructor tries once, unlike OpenDevice: a single busy answer is thrown without a
    // sleep.
    FakeInterface busy({kBusy});
    EXPECT_EQ(ThrownInt([&] { OV::USB::OpenInterface open(kService, busy.Interface(), fCenter); }),
              kBusy);
    EXPECT_EQ(busy.opens.calls, 1);
    EXPECT_EQ(gSleeps, 0);
    EXPECT_EQ(busy.closes, 0);
    EXPECT_EQ(fCenter.CountRecipients(), 0u);

    FakeInterface noDevice({kIOReturnSuccess});
    noDevice.getDeviceAnswer = kIOReturnNoDevice;
    EXPECT_EQ(
        ThrownInt([&] { OV::USB::OpenInterface open(kService, noDevice.Interface(), fCenter); }),
        kIOReturnNoDevice);
    // No open was tried, so the device is looked up first and a failed lookup leaves nothing to
    // close.
    EXPECT_EQ(noDevice.opens.calls, 0);
    EXPECT_EQ(fCenter.CountRecipients(), 0u);

    struct Case {
        const char* name;
        std::optional<io_service_t> gone;
        int closes;
    };
    const Case cases[] = {
        {"both alive", std::nullopt, 1},
        {"interface gone", kService, 0},
        {"device gone", 0x2201, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInterface interface({kIOReturnSuccess});
        {
            OV::USB::OpenInterface open(kService, interface.Interface(), fCenter);
            // One recipient for kService and one for the 0x2201 that GetDevice gave; a message
            // about either is enough to prevent the close.
            EXPECT_EQ(fCenter.CountRecipients(), 2u);
            if (c.gone) {
                fCenter.DistributeMessage(OV::IOServiceGoneDeadMessage{*c.gone}, 0);
            }
        }
        EXPECT_EQ(interface.closes, c.closes);
        EXPECT_EQ(fCenter.CountRecipients(), 0u);
    }
}

// The static Open does retry, by the same rule as OpenDevice: two busy answers and a success are 3
// opens and 2 sleeps. It reports the outcome as its return value, so a held interface gives kBusy
// back after 11 tries instead of throwing.
TEST_F(OpenWrappersTest, InterfaceOpenFunctionOffersTheDeviceRetryRule) {
    FakeInterface interface({kBusy, kBusy, kIOReturnSuccess});
    EXPECT_EQ(OV::USB::OpenInterface::Open(interface.Interface()), kIOReturnSuccess);
    EXPECT_EQ(interface.opens.calls, 3);
    EXPECT_EQ(gSleeps, 2);

    FakeInterface held({kBusy});
    EXPECT_EQ(OV::USB::OpenInterface::Open(held.Interface()), kBusy);
    EXPECT_EQ(held.opens.calls, 11);
}

TEST(USBInterfaceUUIDs, AreTheIOKitInterfaceIdentifiers) {
    EXPECT_TRUE(CFEqual(OV::USB::kUSBDeviceInterfaceUUID, kIOUSBDeviceInterfaceID187));
    EXPECT_TRUE(CFEqual(OV::USB::kUSBInterfaceInterfaceUUID, kIOUSBInterfaceInterfaceID183));
    EXPECT_FALSE(CFEqual(OV::USB::kUSBDeviceInterfaceUUID, OV::USB::kUSBInterfaceInterfaceUUID));
}
