// Re-enumeration and the I/O Kit wrappers against a private simulator.

#include "VeltoDaemon/OV/IOObject.h"
#include "VeltoDaemon/OV/IOService.h"
#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"
#include "VeltoDaemon/OV/KernelPorts.h"
#include "VeltoDaemon/OV/OV_USB_ReEnumerateDevice.h"
#include "VeltoDaemon/OV/ServiceInterface.h"
#include "VeltoDaemon/OV/ServicePlugInInterface.h"
#include "VeltoDaemon/OV/USB/ExclusiveOpenRetryTesting.h"
#include "VeltoDaemon/OV/USB/OpenInterface.h"
#include "VeltoDaemon/OV/USB/USBInterfaceUUIDs.h"

#include <Carbon/MacMemoryTesting.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Center = OV::MessageCenter<OV::IOServiceGoneDeadMessage>;
using namespace Platform::MacMemoryTesting;

mach_port_urefs_t References(mach_port_t name) {
    mach_port_urefs_t count = 0;
    if (OV::IOObjectGetKernelRetainCount(name, &count) != KERN_SUCCESS) {
        return 0;
    }
    return count;
}

std::string Hex(IOReturn status) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(status));
    return text;
}

int gSleeps = 0;

class ReEnumerateDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSleeps = 0;
        fRealSleep = OV::USB::Testing::ReplaceOpenRetrySleep([](unsigned) { ++gSleeps; });
        fDevice = fSim.attach({"--driver", "generic"});
        fService =
            IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"));
        ASSERT_NE(fService, 0u);
        fReferences = References(fService);
        fLiveHandles = LiveHandleCount();
    }
    void TearDown() override {
        OV::USB::Testing::ReplaceOpenRetrySleep(fRealSleep);
        if (fService != 0) {
            EXPECT_EQ(IOObjectRelease(fService), KERN_SUCCESS);
        }
    }

    // What every call leaves behind, success or not: the caller's reference untouched, no
    // block of the call's center or recipients, and the device not held open.
    void ExpectNothingLeftBehind() {
        EXPECT_EQ(References(fService), fReferences);
        EXPECT_GE(References(fService), 1u);
        EXPECT_EQ(LiveHandleCount(), fLiveHandles);
        EXPECT_FALSE(fSim.device(fDevice)["open"].boolean());
    }
    int64_t Reenumerations() { return fSim.device(fDevice)["reenumerations"].integer(); }
    // A re-enumerated device comes back as a new entry: take that one instead.
    void FollowTheDevice() {
        IOObjectRelease(fService);
        fService = 0;
        for (int i = 0; i < 400 && fService == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            io_service_t next =
                IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"));
            if (next != 0 && fSim.device(fDevice)["attached"].boolean()) {
                fService = next;
            } else if (next != 0) {
                IOObjectRelease(next);
            }
        }
        ASSERT_NE(fService, 0u);
        fReferences = References(fService);
    }
    void Fault(const std::string& fault) {
        fSim.command({"fault", std::to_string(fDevice), fault});
    }

    TestSupport::SimulatorProcess fSim;
    FailureScope fFailures;
    OV::USB::Testing::SleepFunction fRealSleep = nullptr;
    uint32_t fDevice = 0;
    io_service_t fService = 0;
    mach_port_urefs_t fReferences = 0;
    long fLiveHandles = 0;
};

} // namespace

TEST_F(ReEnumerateDeviceTest, NullEntryFailsAtOnce) {
    EXPECT_FALSE(OV_USB_ReEnumerateDevice(0));
    EXPECT_EQ(LiveHandleCount(), fLiveHandles);
    EXPECT_EQ(Reenumerations(), 0);
}

TEST_F(ReEnumerateDeviceTest, ReEnumeratesAndGivesEverythingBack) {
    EXPECT_TRUE(OV_USB_ReEnumerateDevice(fService));
    EXPECT_EQ(Reenumerations(), 1);
    EXPECT_EQ(gSleeps, 0);
    ExpectNothingLeftBehind();
}

TEST_F(ReEnumerateDeviceTest, EachFailingStepGivesFalseAndReleasesEverything) {
    struct Case {
        const char* name;
        std::string fault;
        bool result;
        int64_t reenumerations;
    };
    const Case cases[] = {
        {"no plug-in", "plugin-create", false, 0},
        {"no device interface", "query-interface", false, 0},
        {"open refused", "usb-open:" + Hex(kIOReturnNotPermitted), false, 0},
        {"re-enumeration refused", "reenumerate", false, 0},
        {"plug-in destruction fails", "destroy-plugin:" + Hex(kIOReturnError), false, 1},
        {"plug-in gone with its device", "destroy-plugin:" + Hex(kIOReturnNoDevice), true, 1},
        {"plug-in found not open", "destroy-plugin:" + Hex(kIOReturnNotOpen), true, 1},
    };
    int64_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault(c.fault);
        EXPECT_EQ(OV_USB_ReEnumerateDevice(fService), c.result);
        EXPECT_EQ(Reenumerations() - before, c.reenumerations);
        EXPECT_EQ(gSleeps, 0) << "only a device held by another client is retried";
        ExpectNothingLeftBehind();
        Fault("clear");
        before = Reenumerations();
        if (c.reenumerations > 0) {
            ASSERT_NO_FATAL_FAILURE(FollowTheDevice());
        }
    }
}

// Unwinding after the re-enumeration: a recipient whose tracker or center entry cannot be
// cut still goes, and the center, destroyed after it, must not reach it.
TEST_F(ReEnumerateDeviceTest, CutsThatFailWhileUnwindingGiveFalseAndLeaveNothingBehind) {
    // The open device's recipient leaves first (its tracker, then its center entry), then
    // the plug-in's.
    for (int nth : {1, 2, 3, 4}) {
        SCOPED_TRACE(nth);
        FailNthMunger(nth, memFullErr);
        EXPECT_FALSE(OV_USB_ReEnumerateDevice(fService));
        ResetFailures();
        ExpectNothingLeftBehind();
        ASSERT_NO_FATAL_FAILURE(FollowTheDevice());
    }
}

TEST_F(ReEnumerateDeviceTest, HandleFailuresGiveFalseAndLeaveNoRegistration) {
    // A call allocates three handle blocks (the center's list and the two recipients'
    // tracker lists) and grows four (each registration grows one list on either side).
    struct Case {
        const char* name;
        void (*arm)(int, OSErr);
        int nth;
    };
    const Case cases[] = {
        {"center's list", &FailNthNewHandle, 1},
        {"plug-in's trackers", &FailNthNewHandle, 2},
        {"open device's trackers", &FailNthNewHandle, 3},
        {"center grows for the plug-in", &FailNthSetHandleSize, 1},
        {"plug-in's tracker", &FailNthSetHandleSize, 2},
        {"center grows for the open device", &FailNthSetHandleSize, 3},
        {"open device's tracker", &FailNthSetHandleSize, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arm(c.nth, memFullErr);
        EXPECT_FALSE(OV_USB_ReEnumerateDevice(fService));
        ResetFailures();
        EXPECT_EQ(Reenumerations(), 0);
        ExpectNothingLeftBehind();
    }
    EXPECT_TRUE(OV_USB_ReEnumerateDevice(fService)) << "nothing of the failed calls is in the way";
}

TEST_F(ReEnumerateDeviceTest, DeviceHeldThroughoutFailsAfterTenRetries) {
    fSim.command({"hold", std::to_string(fDevice), "60"});
    EXPECT_FALSE(OV_USB_ReEnumerateDevice(fService));
    EXPECT_EQ(gSleeps, 10);
    EXPECT_EQ(Reenumerations(), 0);
    EXPECT_EQ(References(fService), fReferences);
    EXPECT_EQ(LiveHandleCount(), fLiveHandles);
}

// The real rule, one second between attempts: a device that another client lets go of
// after about three seconds is opened by a retry.
TEST_F(ReEnumerateDeviceTest, DeviceReleasedAfterThreeSecondsIsOpenedByARetry) {
    OV::USB::Testing::ReplaceOpenRetrySleep(nullptr);
    fSim.command({"hold", std::to_string(fDevice), "3"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(OV_USB_ReEnumerateDevice(fService));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(2)) << "the retries wait a second each";
    EXPECT_EQ(Reenumerations(), 1);
    ExpectNothingLeftBehind();
}

TEST_F(ReEnumerateDeviceTest, ServiceWrapperTellsWatchersWhenItGivesBackTheLastReference) {
    Center center;
    OV::IOServiceGoneDeadMessageRecipient watcher(fService, center);
    {
        IOObjectRetain(fService);
        OV::IOService extra(fService, center); // the caller still holds its own
    }
    EXPECT_TRUE(watcher.ServiceIsAlive());
    EXPECT_EQ(References(fService), fReferences);
    ASSERT_EQ(fReferences, 1u);
    {
        OV::IOService last(fService, center); // takes over the caller's only reference
    }
    fService = 0;
    EXPECT_FALSE(watcher.ServiceIsAlive());
}

TEST_F(ReEnumerateDeviceTest, NullObjectCannotBeWrapped) {
    EXPECT_THROW(
        {
            try {
                OV::IOObject object(0);
            } catch (long code) {
                EXPECT_EQ(code, 1044);
                throw;
            }
        },
        long);
}

TEST_F(ReEnumerateDeviceTest, InterfaceOpensOnASimulatedInterfaceAndWatchesItsDevice) {
    Center center;
    OV::ServicePlugInInterface plugin(fService, kIOUSBDeviceUserClientTypeID, center);
    OV::ServiceInterface<IOUSBInterfaceStruct183> interface(plugin.Get(),
                                                            OV::USB::kUSBInterfaceInterfaceUUID);
    {
        OV::USB::OpenInterface open(fService, interface.Get(), center);
        EXPECT_EQ(center.CountRecipients(), 3u);
        // Open already: a second open of the same interface is refused and not retried.
        EXPECT_THROW(OV::USB::OpenInterface(fService, interface.Get(), center), int);
        EXPECT_EQ(gSleeps, 0);
    }
    EXPECT_EQ(center.CountRecipients(), 1u);
    // Closed again by the wrapper: the interface opens anew.
    EXPECT_EQ((*interface.Get())->USBInterfaceOpen(interface.Get()), kIOReturnSuccess);
    EXPECT_EQ((*interface.Get())->USBInterfaceClose(interface.Get()), kIOReturnSuccess);
    // GetDevice handed out a reference to the device's entry with each call.
    while (References(fService) > fReferences) {
        IOObjectRelease(fService);
    }
}

TEST_F(ReEnumerateDeviceTest, MachPortDeallocateGivesBackOneReference) {
    IOObjectRetain(fService);
    EXPECT_EQ(OV::MachPortDeallocate(fService), KERN_SUCCESS);
    EXPECT_EQ(References(fService), fReferences);
}
