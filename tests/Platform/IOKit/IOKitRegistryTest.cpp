// Registry queries, handles and their user references, against a private simulator.

#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TestSupport::SimulatorProcess;

// Checks what the registry calls return and how many user references they leave on each port name.
// Most tests start a simulator, attach devices, collect them with matching(), which empties the
// iterator through drain(), and read values with numberProperty(). Each object handed back carries
// a reference that the test must give up, through releaseAll() or one by one. refs() reads the
// send-right count of a name and gives 0 once the name is dead, which lets the tests follow a
// handle to its end.
mach_port_urefs_t refs(mach_port_t name) {
    mach_port_urefs_t count = 0;
    if (mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &count) != KERN_SUCCESS) {
        return 0;
    }
    return count;
}

// The objects outlive the iterator, and both stay the caller's to release. Iteration ends at the
// first zero name.
std::vector<io_object_t> drain(io_iterator_t iterator) {
    std::vector<io_object_t> objects;
    while (io_object_t object = IOIteratorNext(iterator)) {
        objects.push_back(object);
    }
    return objects;
}

std::vector<io_object_t> matching(const char* className) {
    io_iterator_t iterator = 0;
    // EXPECT is used because ASSERT would need a function that returns void.
    EXPECT_EQ(
        IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching(className), &iterator),
        kIOReturnSuccess);
    auto objects = drain(iterator);
    IOObjectRelease(iterator);
    return objects;
}

int32_t numberProperty(io_object_t object, const char* key, bool* present = nullptr) {
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = IORegistryEntryCreateCFProperty(object, name, nullptr, 0);
    CFRelease(name);
    if (present != nullptr) {
        *present = value != nullptr;
    }
    // -1 stands for a missing property but could also be a real value, so a test that cares about
    // absence passes `present`.
    SInt32 number = -1;
    if (value != nullptr) {
        EXPECT_EQ(CFGetTypeID(value), CFNumberGetTypeID());
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number);
        CFRelease(value);
    }
    return number;
}

void releaseAll(const std::vector<io_object_t>& objects) {
    for (io_object_t object : objects) {
        IOObjectRelease(object);
    }
}

TEST(IOKitRegistry, MasterPortIsANameWithReferences) {
    SimulatorProcess sim;
    mach_port_t master = 0;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &master), kIOReturnSuccess);
    mach_port_t again = 0;
    ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &again), kIOReturnSuccess);
    EXPECT_EQ(master, again);
    const mach_port_urefs_t held = refs(master);
    EXPECT_GE(held, 3u); // the task's own and one per call
    const size_t names = PlatformMachLivePortNameCount();
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), master), KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), master), KERN_SUCCESS);
    // The two deallocations undo the two IOMasterPort calls. With at least three references held
    // before, one or more remain, so the name lives on and the count of names below does not
    // change.
    EXPECT_EQ(refs(master), held - 2);
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
}

TEST(IOKitRegistry, SameEntryTwiceIsSameNameWithOneMoreReference) {
    SimulatorProcess sim;
    sim.attach();
    const auto first = matching("IOUSBDevice");
    const auto second = matching("IOUSBDevice");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0], second[0]);
    // Each matching() call added one reference to the same name, giving 2, and the retain makes it
    // 3. The three releases below bring it to 0, and only then does the name disappear from the
    // live count.
    EXPECT_EQ(refs(first[0]), 2u);
    EXPECT_EQ(IOObjectRetain(first[0]), kIOReturnSuccess);
    EXPECT_EQ(refs(first[0]), 3u);
    const size_t before = PlatformMachLivePortNameCount();
    IOObjectRelease(first[0]);
    IOObjectRelease(first[0]);
    IOObjectRelease(first[0]);
    EXPECT_EQ(refs(first[0]), 0u);
    EXPECT_EQ(PlatformMachLivePortNameCount(), before - 1);
}

TEST(IOKitRegistry, MatchingFollowsPublicationOrderAndConsumesTheDictionary) {
    SimulatorProcess sim;
    const uint32_t a = sim.attach({"--location", "0x200"});
    const uint32_t b = sim.attach({"--location", "0x100"});
    // Removing the first device before attaching the third shows that a newcomer goes to the end:
    // 0x100 stays ahead of 0x300 and does not lose its turn to a reused place.
    sim.command({"detach", std::to_string(a)});
    const uint32_t c = sim.attach({"--location", "0x300"});
    (void)b;
    (void)c;
    CFMutableDictionaryRef dictionary = IOServiceMatching("IOUSBDevice");
    // The matching call takes over one reference, so without this one the dictionary could be gone
    // before its count is read. The count goes from 1 to 2 here and back to 1 after the call.
    CFRetain(dictionary);
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, dictionary, &iterator),
              kIOReturnSuccess);
    EXPECT_EQ(CFGetRetainCount(dictionary), 1); // one reference was taken
    CFRelease(dictionary);
    const auto devices = drain(iterator);
    IOObjectRelease(iterator);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(numberProperty(devices[0], "locationID"), 0x100);
    EXPECT_EQ(numberProperty(devices[1], "locationID"), 0x300);
    releaseAll(devices);
}

TEST(IOKitRegistry, PropertiesOfTheUSBDevice) {
    SimulatorProcess sim;
    sim.attach({"--vendor", "0x0763", "--product", "8211", "--firmware", "0x0150", "--location",
                "0x14200000"});
    // Two properties are left out to show that absence is reported for those keys while idProduct,
    // checked last, can still be read.
    sim.attach({"--omit", "locationID", "--omit", "idVendor"});
    const auto devices = matching("IOUSBDevice");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(numberProperty(devices[0], "idVendor"), 0x0763);
    // The product was given in decimal: 8211 is 0x2013.
    EXPECT_EQ(numberProperty(devices[0], "idProduct"), 0x2013);
    EXPECT_EQ(numberProperty(devices[0], "bcdDevice"), 0x0150);
    EXPECT_EQ(numberProperty(devices[0], "locationID"), 0x14200000);
    bool present = true;
    numberProperty(devices[1], "locationID", &present);
    EXPECT_FALSE(present);
    numberProperty(devices[1], "idVendor", &present);
    EXPECT_FALSE(present);
    EXPECT_EQ(numberProperty(devices[1], "idProduct"), 0x2013);
    releaseAll(devices);
}

TEST(IOKitRegistry, ChildrenDescendantsAndConformance) {
    SimulatorProcess sim;
    sim.attach();
    sim.attach({"--audio-grandchild"});
    const auto devices = matching("IOUSBDevice");
    ASSERT_EQ(devices.size(), 2u);

    const auto audioChildren = [](io_object_t device) {
        io_iterator_t children = 0;
        EXPECT_EQ(IORegistryEntryGetChildIterator(device, kIOServicePlane, &children),
                  kIOReturnSuccess);
        int found = 0;
        for (io_object_t child : drain(children)) {
            // The test is by conformance, not by exact class name, so a subclass of IOAudioDevice
            // counts as well.
            found += IOObjectConformsTo(child, "IOAudioDevice") ? 1 : 0;
            IOObjectRelease(child);
        }
        IOObjectRelease(children);
        return found;
    };
    EXPECT_EQ(audioChildren(devices[0]), 1);
    EXPECT_EQ(audioChildren(devices[1]), 0); // a grandchild is not a child

    io_iterator_t all = 0;
    // The recursive option goes below the direct children, so the audio device that
    // audioChildren() did not find under this device turns up here.
    ASSERT_EQ(IORegistryEntryCreateIterator(devices[1], kIOServicePlane,
                                            kIORegistryIterateRecursively, &all),
              kIOReturnSuccess);
    std::vector<std::string> classes;
    std::string driverType;
    for (io_object_t entry : drain(all)) {
        io_name_t name;
        ASSERT_EQ(IOObjectGetClass(entry, name), kIOReturnSuccess);
        classes.push_back(name);
        if (CFTypeRef type =
                IORegistryEntryCreateCFProperty(entry, CFSTR("OrvaneDriverType"), nullptr, 0)) {
            char text[64] = {};
            CFStringGetCString(static_cast<CFStringRef>(type), text, sizeof(text),
                               kCFStringEncodingUTF8);
            // If several entries carried this property, the last one visited would decide the
            // value checked below.
            driverType = text;
            CFRelease(type);
        }
        IOObjectRelease(entry);
    }
    IOObjectRelease(all);
    EXPECT_EQ(driverType, "Primary");
    EXPECT_NE(std::find(classes.begin(), classes.end(), "OrvaneUsbVeltoUserClientDevice"),
              classes.end());
    EXPECT_NE(std::find(classes.begin(), classes.end(), "OrvaneUsbVeltoAudioDevice"),
              classes.end());
    EXPECT_FALSE(IOObjectConformsTo(devices[0], "IOAudioDevice"));
    EXPECT_TRUE(IOObjectConformsTo(devices[0], "IOService"));
    // A plane name other than the service plane is refused as a bad argument. The iterator in
    // `all` was released above, and no new one is released after this call.
    EXPECT_EQ(IORegistryEntryGetChildIterator(devices[0], "IODeviceTree", &all),
              kIOReturnBadArgument);
    releaseAll(devices);
}

TEST(IOKitRegistry, NamesOfTerminatedEntriesStayValidUntilReleased) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach();
    const auto devices = matching("IOUSBDevice");
    ASSERT_EQ(devices.size(), 1u);
    // The handle is taken before the detach, so its one reference must survive it. Properties can
    // no longer be read afterwards, but the entry ID still can.
    sim.command({"detach", std::to_string(id)});
    EXPECT_EQ(refs(devices[0]), 1u);
    // Starting from true means that the false expected below must have been written by
    // numberProperty().
    bool present = true;
    numberProperty(devices[0], "idVendor", &present);
    EXPECT_FALSE(present);
    uint64_t entryID = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(devices[0], &entryID), kIOReturnSuccess);
    EXPECT_NE(entryID, 0u);
    EXPECT_EQ(IOObjectRelease(devices[0]), KERN_SUCCESS);
    EXPECT_TRUE(matching("IOUSBDevice").empty());
}

TEST(IOKitRegistry, SetPropertiesIsRecordedOnTheDriverService) {
    SimulatorProcess sim;
    // With this fault the first set call below fails and the second succeeds. Just one message is
    // expected in the device's state, so a refused call must leave no record.
    const uint32_t id = sim.attach({"--fault", "set-properties:1"});
    const auto services = matching("OrvaneUsbVeltoUserClientDevice");
    ASSERT_EQ(services.size(), 1u);
    CFMutableDictionaryRef message = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The top bit is the sign bit of an SInt32, so 0x80000000 is stored as -2147483648, and the
    // simulator must report that signed value.
    const SInt32 messageID = static_cast<SInt32>(0x80000000u);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &messageID);
    CFDictionarySetValue(message, CFSTR("MessageId"), number);
    // The dictionary retained the number through its value callbacks, so the local reference can
    // go now.
    CFRelease(number);
    EXPECT_NE(IORegistryEntrySetCFProperties(services[0], message), kIOReturnSuccess);
    EXPECT_EQ(IORegistryEntrySetCFProperties(services[0], message), kIOReturnSuccess);
    CFRelease(message);
    const auto state = sim.device(id);
    ASSERT_EQ(state["messages"].size(), 1u);
    EXPECT_EQ(state["messages"][0]["MessageId"].integer(), -2147483648ll);
    releaseAll(services);
}

TEST(IOKitRegistry, SimulatorNotRunning) {
    SimulatorProcess sim(false);
    mach_port_t master = 0;
    // Failure has to show in each call's own way: the first two return an error status, and
    // creating the notification port gives null.
    EXPECT_NE(IOMasterPort(MACH_PORT_NULL, &master), kIOReturnSuccess);
    io_iterator_t iterator = 0;
    EXPECT_NE(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOService"),
                                           &iterator),
              kIOReturnSuccess);
    EXPECT_EQ(IONotificationPortCreate(kIOMasterPortDefault), nullptr);
}

} // namespace
