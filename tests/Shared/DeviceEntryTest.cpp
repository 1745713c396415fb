// A found device's registry entry and the configuration-driver messages sent through it.

#include "DeviceTestFixture.h"

#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"
#include "Shared/OrvaneUsbVeltoConfigurableDevice.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stages simulated USB devices, wraps the registry object found for one in an entry, and checks
// what the entry reads, which services it finds below the device and whether a message dictionary
// reaches a driver. Attach has to come first, because the lookup sees only what is attached at
// that moment. FindUsbDevice returns a raw object with one reference, and FoundEntry passes that
// reference on to an entry, which gives it back when destroyed. Tests that loop over cases close
// the entry's scope and then detach the device, so the next round's lookup has one device to
// match.
class DeviceEntryTest : public DeviceTestFixture {
protected:
    // The USB device's registry object, with a reference the caller owns.
    static io_registry_entry_t FindUsbDevice() {
        return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"));
    }
    // Counts the send rights this task holds under the object's name, which is the number that
    // IOObjectRetain and IOObjectRelease change. Once the last right is gone the name is no longer
    // valid and the query fails; that is reported as 0, so a fully released object can be compared
    // like any other.
    static mach_port_urefs_t References(io_object_t object) {
        mach_port_urefs_t refs = 0;
        if (mach_port_get_refs(mach_task_self(), object, MACH_PORT_RIGHT_SEND, &refs) !=
            KERN_SUCCESS) {
            return 0;
        }
        return refs;
    }
    // The lookup's reference passes to the entry, so a caller must not release the device as well.
    // ASSERT_NE cannot be used in a function that returns a value, so a missing device is only
    // recorded as a failure here.
    static Retained<OrvaneShDrVeltoUsbDeviceEntry> FoundEntry() {
        io_registry_entry_t device = FindUsbDevice();
        EXPECT_NE(device, 0u);
        return OrvaneShDrVeltoUsbDeviceEntry::initWithRegistryObject(device);
    }
    // The result owns the string. Used as a temporary inside a call's arguments it lives until
    // that whole expression ends, so the pointer from get() must not be kept any longer.
    static CFRef<CFStringRef> String(const char* text) {
        return CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, text, kCFStringEncodingMacRoman));
    }
};

TEST_F(DeviceEntryTest, TakesOverTheCreatorsReferenceAndGivesItBackOnce) {
    Attach();
    io_registry_entry_t device = FindUsbDevice();
    ASSERT_NE(device, 0u);
    // A reference of the test's own keeps the name observable after the entry has gone.
    ASSERT_EQ(IOObjectRetain(device), KERN_SUCCESS);
    // One reference came from the lookup and one from the retain above.
    ASSERT_EQ(References(device), 2u);
    {
        auto entry = OrvaneShDrVeltoUsbDeviceEntry::initWithRegistryObject(device);
        // Still 2, because the entry took over the lookup's reference; a retain of its own would
        // show as 3.
        EXPECT_EQ(References(device), 2u);
        EXPECT_EQ(entry->GetRegistryEntry(), device);
        // Asked a second time because a getter that retained on each call would push the count up
        // to 4.
        EXPECT_EQ(entry->GetRegistryEntry(), device);
        EXPECT_EQ(References(device), 2u);
    }
    // The entry gave back exactly one reference, so only the test's own is left.
    EXPECT_EQ(References(device), 1u);
    IOObjectRelease(device);
    EXPECT_EQ(References(device), 0u);
}

TEST_F(DeviceEntryTest, ReadsTheUsbFamilysNumbers) {
    // The three numbers differ, so a reader that fetched a neighbouring property would be noticed.
    Attach({"--product", "0x2013", "--firmware", "0x0123", "--location", "0x14200000"});
    auto entry = FoundEntry();
    uint32_t product = 0;
    uint32_t firmware = 0;
    uint32_t location = 0;
    EXPECT_TRUE(entry->GetProductId(&product));
    EXPECT_TRUE(entry->GetFirmwareVersion(&firmware));
    EXPECT_TRUE(entry->GetLocationId(&location));
    EXPECT_EQ(product, 0x2013u);
    EXPECT_EQ(firmware, 0x0123u);
    EXPECT_EQ(location, 0x14200000u);
}

TEST_F(DeviceEntryTest, MissingPropertyLeavesTheOutputAlone) {
    struct Case {
        const char* omitted;
        // A pointer to member lets one loop body exercise each reader against a device that lacks
        // just that reader's property.
        bool (OrvaneShDrVeltoUsbDeviceEntry::*reader)(uint32_t*) const;
    };
    const Case cases[] = {
        {"locationID", &OrvaneShDrVeltoUsbDeviceEntry::GetLocationId},
        {"idProduct", &OrvaneShDrVeltoUsbDeviceEntry::GetProductId},
        {"bcdDevice", &OrvaneShDrVeltoUsbDeviceEntry::GetFirmwareVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.omitted);
        std::string device = Attach({"--omit", c.omitted});
        {
            auto entry = FoundEntry();
            // A marker no property here holds: a reader that cleared the output before failing
            // would leave 0 instead.
            uint32_t value = 0xDEADBEEF;
            EXPECT_FALSE(((*entry).*c.reader)(&value));
            EXPECT_EQ(value, 0xDEADBEEFu);
            EXPECT_FALSE(((*entry).*c.reader)(nullptr));
        }
        Sim({"detach", device});
    }
}

TEST_F(DeviceEntryTest, UserClientServiceIsADirectAudioDeviceChild) {
    std::string device = Attach();
    {
        auto entry = FoundEntry();
        io_service_t audio = entry->getUserClientService();
        ASSERT_NE(audio, 0u);
        EXPECT_TRUE(IOObjectConformsTo(audio, "IOAudioDevice"));
        // The caller owns the returned service, and a successful release shows that there was a
        // reference to give back.
        EXPECT_EQ(IOObjectRelease(audio), KERN_SUCCESS);
    }
    Sim({"detach", device});
    Attach({"--audio-grandchild"});
    // With the audio device one level further down the search gives 0, since it looks no deeper
    // than the direct children.
    EXPECT_EQ(FoundEntry()->getUserClientService(), 0u);
}

TEST_F(DeviceEntryTest, LookupsGiveBackEveryObjectTheyPassOver) {
    // Each lookup walks children, descendants or an iterator; whatever it does not hand to
    // the caller must be released, or its port name outlives the lookup.
    struct Case {
        const char* name;
        std::vector<std::string> attach;
        // Hands any object it found to the loop, which releases it, or returns 0 when there is
        // none.
        io_object_t (*lookup)(OrvaneShDrVeltoUsbDeviceEntry*);
    };
    const Case cases[] = {
        {"audio device found",
         {},
         [](OrvaneShDrVeltoUsbDeviceEntry* entry) { return entry->getUserClientService(); }},
        {"audio device only below an interface",
         {"--audio-grandchild"},
         [](OrvaneShDrVeltoUsbDeviceEntry* entry) { return entry->getUserClientService(); }},
        {"configuration driver found",
         {},
         [](OrvaneShDrVeltoUsbDeviceEntry* entry) {
             // The configurable device is a temporary that is gone when the lambda returns, so the
             // driver it found needs a reference of its own to reach the loop.
             return OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(entry)
                 ->FindConfigurationDriver();
         }},
        {"configuration driver of another letter case",
         {"--ioclass", "orvaneUsbVeltoUserClientDevice"},
         [](OrvaneShDrVeltoUsbDeviceEntry* entry) {
             auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(entry);
             CFRef<CFMutableDictionaryRef> message =
                 CFRef<CFMutableDictionaryRef>::adopt(configurable->CreateBaseMessage(1));
             // The failed send and the direct lookup below both search past the near match, so
             // either one could leave a name behind.
             EXPECT_FALSE(configurable->SendMessage(message.get()));
             return configurable->FindConfigurationDriver();
         }},
        {"message sent",
         {},
         [](OrvaneShDrVeltoUsbDeviceEntry* entry) -> io_object_t {
             auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(entry);
             CFRef<CFMutableDictionaryRef> message =
                 CFRef<CFMutableDictionaryRef>::adopt(configurable->CreateBaseMessage(1));
             EXPECT_TRUE(configurable->SendMessage(message.get()));
             // Nothing is handed back. Whatever the send acquired must be gone once the
             // configurable device is destroyed at the end of this lambda.
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string device = Attach(c.attach);
        {
            auto entry = FoundEntry();
            // Counted after the entry exists, so the name the entry itself holds is in both counts
            // and only the lookup's leftovers can make a difference.
            size_t names = PlatformMachLivePortNameCount();
            IOObjectRelease(c.lookup(entry.get()));
            EXPECT_EQ(PlatformMachLivePortNameCount(), names);
        }
        Sim({"detach", device});
    }
}

TEST_F(DeviceEntryTest, FirmwareVersionThroughTheConfigurableDevice) {
    // Without an entry there is nothing to wrap, and the result is empty.
    EXPECT_FALSE(OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(nullptr));
    Attach({"--firmware", "0x0208"});
    auto entry = FoundEntry();
    NSUInteger held = entry->retainCount();
    {
        auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(entry.get());
        // The configurable device retains the entry for as long as it lives, which adds exactly
        // one.
        EXPECT_EQ(entry->retainCount(), held + 1);
        uint32_t firmware = 0;
        EXPECT_TRUE(configurable->GetFirmwareVersion(&firmware));
        EXPECT_EQ(firmware, 0x0208u);
    }
    EXPECT_EQ(entry->retainCount(), held);
}

TEST_F(DeviceEntryTest, BaseMessageCarriesItsIdentifierAsSignedThirtyTwoBits) {
    Attach();
    // The entry from FoundEntry is a temporary released at the end of this statement; the
    // reference taken by the configurable device is what keeps it alive for the loop.
    auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(FoundEntry().get());
    // The values lie on both sides of the sign bit: 0x7FFFFFFF stays 2147483647, while 0x80000000
    // becomes -2147483648 and 0xFFFFFFFF becomes -1.
    for (uint32_t identifier : {0u, 7u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        CFRef<CFMutableDictionaryRef> message =
            CFRef<CFMutableDictionaryRef>::adopt(configurable->CreateBaseMessage(identifier));
        ASSERT_TRUE(message);
        auto number = static_cast<CFNumberRef>(
            CFDictionaryGetValue(message.get(), String("MessageId").get()));
        ASSERT_NE(number, nullptr);
        // Read as 64 bits to make the sign visible: a number stored as unsigned would come out as
        // 4294967295 where -1 is expected, a difference that a 32-bit read could hide.
        int64_t stored = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &stored);
        EXPECT_EQ(stored, static_cast<int32_t>(identifier));
    }
}

TEST_F(DeviceEntryTest, MessageGoesToTheConfigurationDriver) {
    std::string device = Attach();
    auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(FoundEntry().get());
    CFRef<CFMutableDictionaryRef> message =
        CFRef<CFMutableDictionaryRef>::adopt(configurable->CreateBaseMessage(0x80000000u));
    EXPECT_TRUE(configurable->SendMessage(message.get()));
    // The identifier arrives with its sign, and the list has one element, so a single send
    // delivered a single message.
    EXPECT_EQ(Device(device).messageIds, (std::vector<int64_t>{-2147483648}));

    io_registry_entry_t driver = configurable->FindConfigurationDriver();
    ASSERT_NE(driver, 0u);
    EXPECT_TRUE(IOObjectConformsTo(driver, kOrvaneUserClientClassName));
    IOObjectRelease(driver);
}

TEST_F(DeviceEntryTest, ClassNameDifferingInLetterCaseIsNotTheDriver) {
    Attach({"--ioclass", "orvaneUsbVeltoUserClientDevice"});
    auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(FoundEntry().get());
    EXPECT_EQ(configurable->FindConfigurationDriver(), 0u);
    CFRef<CFMutableDictionaryRef> message =
        CFRef<CFMutableDictionaryRef>::adopt(configurable->CreateBaseMessage(1));
    // The send depends on the same exact match of the class name, so it fails along with the
    // lookup.
    EXPECT_FALSE(configurable->SendMessage(message.get()));
}

TEST_F(DeviceEntryTest, MissingDriverIsLookedForAgainAtTheNextMessage) {
    std::string device = Attach({"--driver", "none"});
    auto configurable = OrvaneUsbVeltoConfigurableDevice::initWithDeviceEntry(FoundEntry().get());
    CFRef<CFMutableDictionaryRef> message =
        CFRef<CFMutableDictionaryRef>::adopt(configurable->CreateBaseMessage(3));
    // This miss must not be remembered: the same configurable device has to find the driver that
    // is added next.
    EXPECT_FALSE(configurable->SendMessage(message.get()));
    Sim({"driver", device, "primary"});
    EXPECT_TRUE(configurable->SendMessage(message.get()));
    // Only the second send was recorded; the first one was dropped, not queued for later.
    EXPECT_EQ(Device(device).messageIds, (std::vector<int64_t>{3}));
    EXPECT_FALSE(configurable->SendMessage(nullptr));

    // A refused message is a false result.
    Sim({"fault", device, "set-properties:1"});
    // The same message went through before the fault was staged, so this result comes from the
    // refused write and not from a missing driver.
    EXPECT_FALSE(configurable->SendMessage(message.get()));
}

} // namespace
