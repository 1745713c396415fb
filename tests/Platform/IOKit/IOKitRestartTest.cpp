// Handles kept across a restart of the simulator: a new simulator on the same socket knows
// nothing of the old one's objects, and its own objects may carry the same IDs. Calls on
// old handles must fail without reaching it, releasing them must still free everything in
// this process, and the new simulator's objects must be untouched by either.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using TestSupport::SimulatorProcess;

// The matching dictionary is consumed by the lookup, so only the returned name needs care: the
// caller owns one reference to it and must release it. With no match the result is 0.
io_service_t firstService(const char* className) {
    return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(className));
}

// A failed lookup is recorded by the EXPECT but does not end the test; the caller then gets 0 as
// the ID.
uint64_t entryID(io_registry_entry_t entry) {
    uint64_t id = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(entry, &id), kIOReturnSuccess);
    return id;
}

// Counts the send references this process holds on a name. The status is ignored, so a name on
// which the query fails without writing reads as 0.
mach_port_urefs_t refs(mach_port_t name) {
    mach_port_urefs_t count = 0;
    mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &count);
    return count;
}

// Sends one scalar, 1002, to selector 2 and drops the value that comes back. Callers look only at
// the status, which tells whether the connection still reaches a driver.
IOReturn getLink(io_connect_t connection) {
    const uint64_t property = 1002;
    uint64_t value = 0;
    // In and out: the room in `value` going in, the number of scalars returned coming out.
    uint32_t count = 1;
    return IOConnectCallScalarMethod(connection, 2, &property, 1, &value, &count);
}

// Returns 0 after recording a failure, so a test that depends on the connection has to check for 0
// itself. Each successful open leaves one connection for the caller to close.
io_connect_t open(io_service_t service) {
    io_connect_t connection = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    return connection;
}

// Notifications on a port: counts the arrivals of IOUSBDevice services.
struct Arrivals {
    IONotificationPortRef port = nullptr;
    io_iterator_t iterator = 0;
    // Counts devices already present at start() as well as later arrivals, since both pass through
    // drain().
    int count = 0;

    // The refCon is the Arrivals object itself, so it must stay at the same address from start()
    // to stop(). Stopping the run loop lets a waiting test go on as soon as the arrival is counted
    // instead of sitting out its timeout.
    static void arrived(void* refCon, io_iterator_t iterator) {
        auto* self = static_cast<Arrivals*>(refCon);
        self->drain(iterator);
        CFRunLoopStop(CFRunLoopGetCurrent());
    }
    void drain(io_iterator_t it) {
        // The iterator has to be emptied completely: IOKit delivers the next notification only
        // after IOIteratorNext has returned 0. Each device comes with a reference, which is
        // released here to keep the port name count level.
        while (io_object_t device = IOIteratorNext(it)) {
            ++count;
            IOObjectRelease(device);
        }
    }
    // A failed ASSERT leaves only this function, not the calling test, so the caller's check of
    // `count` is what shows that starting worked.
    void start() {
        port = IONotificationPortCreate(kIOMasterPortDefault);
        ASSERT_NE(port, nullptr);
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(port),
                           kCFRunLoopDefaultMode);
        ASSERT_EQ(IOServiceAddMatchingNotification(port, kIOFirstMatchNotification,
                                                   IOServiceMatching("IOUSBDevice"), arrived, this,
                                                   &iterator),
                  kIOReturnSuccess);
        // Registering does not call back for devices that already match; they wait in the
        // iterator. Draining it here counts them and arms the notification for later ones.
        drain(iterator);
    }
    void stop() {
        // The run loop source belongs to the port and goes with it, so it is not released
        // separately. The iterator is a reference of its own and needs its own release.
        IONotificationPortDestroy(port);
        EXPECT_EQ(IOObjectRelease(iterator), KERN_SUCCESS);
    }
};

class IOKitRestart : public ::testing::Test {
protected:
    void SetUp() override {
        // The baseline is taken before the test makes any IOKit call. Each test ends by comparing
        // against it, so a single name left unreleased, old or new, fails the test.
        fNamesBefore = PlatformMachLivePortNameCount();
        fOldDevice = fSim.attach();
    }
    // Kills the simulator, starts a new one on the same socket and attaches a device
    // like the first.
    void restart() {
        // The old process must be gone before the new one starts, because both use the same
        // socket.
        fSim.kill();
        fSim.start();
        fNewDevice = fSim.attach();
        // The client learns of the loss on its next exchange, which fails; the one after
        // reaches the new simulator.
        io_iterator_t probe = 0;
        // Either result is accepted, since the call is there only to use up the failing exchange.
        // If it does succeed, the iterator must be released or the final name count would be one
        // too high.
        if (IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOService"),
                                         &probe) == kIOReturnSuccess) {
            IOObjectRelease(probe);
        }
    }
    // Nothing reached the new simulator's driver and nothing is open there but `open`.
    void expectNewSimulatorUntouched(int64_t open) {
        // Call this before using a new connection: a single getLink() on one already counts as a
        // call and would break the expected 0.
        EXPECT_EQ(fSim.calls(fNewDevice).size(), 0u);
        EXPECT_EQ(fSim.device(fNewDevice)["connections"].integer(), open);
    }

    SimulatorProcess fSim;
    size_t fNamesBefore = 0;
    uint32_t fOldDevice = 0;
    uint32_t fNewDevice = 0;
};

TEST_F(IOKitRestart, OldRegistryEntriesAreGoneAndNewOnesWithTheSameIDsAreOthers) {
    const io_service_t oldService = firstService("OrvaneUsbVeltoUserClientDevice");
    const io_service_t oldDevice = firstService("IOUSBDevice");
    ASSERT_NE(oldService, 0u);
    const uint64_t oldID = entryID(oldService);
    // Created before the restart but first advanced after it, so that its entry comes out when the
    // simulator it describes is gone.
    io_iterator_t oldIterator = 0;
    ASSERT_EQ(IORegistryEntryGetChildIterator(oldDevice, kIOServicePlane, &oldIterator),
              kIOReturnSuccess);

    restart();
    const io_service_t newService = firstService("OrvaneUsbVeltoUserClientDevice");
    ASSERT_NE(newService, 0u);
    // The new simulator hands out the same IDs again: that is what makes old names risky.
    ASSERT_EQ(entryID(newService), oldID);
    // With equal IDs, a client that looked names up by ID alone would return the old name here and
    // give it a second reference. Different names with one reference each show that the two
    // entries are kept apart.
    EXPECT_NE(newService, oldService);
    EXPECT_EQ(refs(newService), 1u);
    EXPECT_EQ(refs(oldService), 1u);

    // Calls that return a status report kIOReturnNoDevice. Those without one fail in their own
    // way: a null property, or false for conformance even to the base class IOService.
    uint64_t id = 0;
    EXPECT_EQ(IORegistryEntryGetRegistryEntryID(oldService, &id), kIOReturnNoDevice);
    EXPECT_EQ(IORegistryEntryCreateCFProperty(oldService, CFSTR("IOClass"), nullptr, 0), nullptr);
    EXPECT_FALSE(IOObjectConformsTo(oldService, "IOService"));
    io_name_t className = {};
    EXPECT_EQ(IOObjectGetClass(oldService, className), kIOReturnNoDevice);
    io_iterator_t children = 0;
    EXPECT_EQ(IORegistryEntryGetChildIterator(oldDevice, kIOServicePlane, &children),
              kIOReturnNoDevice);
    io_connect_t connection = 0;
    EXPECT_EQ(IOServiceOpen(oldService, mach_task_self(), 0, &connection), kIOReturnNoDevice);
    EXPECT_EQ(IORegistryEntrySetCFProperties(oldService, CFSTR("x")), kIOReturnNoDevice);
    // What an old iterator yields is old as well, never the new entry with that ID.
    const io_object_t child = IOIteratorNext(oldIterator);
    ASSERT_NE(child, 0u);
    EXPECT_NE(child, newService);
    EXPECT_FALSE(IOObjectConformsTo(child, "IOService"));

    // The same questions that failed on the old name must be answered for the new one; otherwise
    // the failures above could come from a client that had not reconnected.
    CFTypeRef ioClass = IORegistryEntryCreateCFProperty(newService, CFSTR("IOClass"), nullptr, 0);
    ASSERT_NE(ioClass, nullptr);
    CFRelease(ioClass);
    EXPECT_TRUE(IOObjectConformsTo(newService, "IOService"));
    // Zero connections, because the IOServiceOpen on the old service must not have opened the new
    // service with the same ID.
    expectNewSimulatorUntouched(0);

    // Five names with one reference each. All must go before the count is compared, and the old
    // ones must release with success although their simulator no longer exists.
    for (const io_object_t name : {child, oldIterator, oldService, oldDevice, newService}) {
        EXPECT_EQ(IOObjectRelease(name), KERN_SUCCESS);
    }
    EXPECT_EQ(PlatformMachLivePortNameCount(), fNamesBefore);
}

TEST_F(IOKitRestart, OldConnectionsFailAsDetachedAndClosingThemLeavesTheNewOnesOpen) {
    const io_service_t oldService = firstService("OrvaneUsbVeltoUserClientDevice");
    // Three things are set up on the old connection before the restart: the connection, a queue
    // notification port and a memory mapping. Each has to be freed later without help from the
    // simulator that provided it.
    const io_connect_t oldConnection = open(oldService);
    const mach_port_t oldQueuePort = IODataQueueAllocateNotificationPort();
    ASSERT_EQ(IOConnectSetNotificationPort(oldConnection, 1, oldQueuePort, 0), kIOReturnSuccess);
    vm_address_t oldQueue = 0;
    vm_size_t size = 0;
    ASSERT_EQ(
        IOConnectMapMemory(oldConnection, 0, mach_task_self(), &oldQueue, &size, kIOMapAnywhere),
        kIOReturnSuccess);

    restart();
    const io_service_t newService = firstService("OrvaneUsbVeltoUserClientDevice");
    const io_connect_t newConnection = open(newService);
    ASSERT_NE(newConnection, 0u);
    EXPECT_NE(newConnection, oldConnection);

    // A connection reports kIOReturnNotAttached, where a registry entry from before the restart
    // reports kIOReturnNoDevice.
    EXPECT_EQ(getLink(oldConnection), kIOReturnNotAttached);
    int out = 0;
    // The same request through the variadic call: selector 2, one input, one output, then the
    // input 1002 and the address for the output.
    EXPECT_EQ(IOConnectMethodScalarIScalarO(oldConnection, 2, 1, 1, 1002, &out),
              kIOReturnNotAttached);
    const mach_port_t port = IODataQueueAllocateNotificationPort();
    EXPECT_EQ(IOConnectSetNotificationPort(oldConnection, 1, port, 0), kIOReturnNotAttached);
    vm_address_t address = 0;
    EXPECT_EQ(
        IOConnectMapMemory(oldConnection, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
        kIOReturnNotAttached);
    // The one open connection is `newConnection`. The check comes before getLink() is used on it,
    // so the call count must still be 0.
    expectNewSimulatorUntouched(1);

    // Everything of the old connection goes, locally; the new connection stays open.
    EXPECT_EQ(IOConnectUnmapMemory(oldConnection, 0, mach_task_self(), oldQueue), kIOReturnSuccess);
    EXPECT_EQ(mach_port_destroy(mach_task_self(), oldQueuePort), KERN_SUCCESS);
    // Closing comes after unmapping, which still needs the connection's name.
    EXPECT_EQ(IOServiceClose(oldConnection), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(oldService), KERN_SUCCESS);
    // Had the close been passed on by ID, this would have dropped from 1 to 0.
    EXPECT_EQ(fSim.device(fNewDevice)["connections"].integer(), 1);
    EXPECT_EQ(getLink(newConnection), kIOReturnSuccess);

    EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
    EXPECT_EQ(IOServiceClose(newConnection), kIOReturnSuccess);
    EXPECT_EQ(IOObjectRelease(newService), KERN_SUCCESS);
    EXPECT_EQ(PlatformMachLivePortNameCount(), fNamesBefore);
}

TEST_F(IOKitRestart, AConnectionNameDyingAfterARestartClosesNothingNew) {
    const io_service_t oldService = firstService("OrvaneUsbVeltoUserClientDevice");
    const io_connect_t oldConnection = open(oldService);
    restart();
    const io_service_t newService = firstService("OrvaneUsbVeltoUserClientDevice");
    const io_connect_t newConnection = open(newService);
    // Fatal, because with equal names the deallocation below would drop a reference to the new
    // connection and the test would prove nothing.
    ASSERT_NE(newConnection, oldConnection);
    // The last reference going closes the connection, as IOServiceClose would.
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), oldConnection), KERN_SUCCESS);
    EXPECT_EQ(fSim.device(fNewDevice)["connections"].integer(), 1);
    EXPECT_EQ(getLink(newConnection), kIOReturnSuccess);
    IOServiceClose(newConnection);
    IOObjectRelease(newService);
    IOObjectRelease(oldService);
    EXPECT_EQ(PlatformMachLivePortNameCount(), fNamesBefore);
}

TEST_F(IOKitRestart, OldNotificationPortsAreFreedWithoutEndingTheNewOnes) {
    Arrivals old;
    old.start();
    // The one device attached in SetUp, found by the drain in start().
    ASSERT_EQ(old.count, 1);

    restart();
    Arrivals fresh;
    fresh.start();
    // Again 1, not 2: only the device attached by restart() exists in the new simulator.
    EXPECT_EQ(fresh.count, 1);
    io_iterator_t notification = 0;
    EXPECT_EQ(IOServiceAddMatchingNotification(old.port, kIOFirstMatchNotification,
                                               IOServiceMatching("IOUSBDevice"), Arrivals::arrived,
                                               &old, &notification),
              kIOReturnNoDevice);
    old.stop();

    // The new port still hears of arrivals.
    fSim.attach();
    // Returns early when the callback stops the loop; the five seconds only bound the wait if no
    // notification comes.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 5.0, false);
    // One device at start plus the one just attached makes 2. The old counter stays at 1, as its
    // port was destroyed before the arrival.
    EXPECT_EQ(fresh.count, 2);
    EXPECT_EQ(old.count, 1);
    fresh.stop();
    EXPECT_EQ(PlatformMachLivePortNameCount(), fNamesBefore);
}

TEST_F(IOKitRestart, OldPlugInsFailAndDestroyingOneGivesBackItsServiceReference) {
    const io_service_t oldDevice = firstService("IOUSBDevice");
    IOCFPlugInInterface** plugin = nullptr;
    SInt32 score = 0;
    ASSERT_EQ(IOCreatePlugInInterfaceForService(oldDevice, kIOUSBDeviceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &plugin, &score),
              kIOReturnSuccess);
    IOUSBDeviceInterface187** device = nullptr;
    ASSERT_EQ((*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187),
                                        reinterpret_cast<LPVOID*>(&device)),
              S_OK);

    restart();
    const io_service_t newDevice = firstService("IOUSBDevice");
    ASSERT_NE(newDevice, 0u);
    EXPECT_EQ((*device)->USBDeviceOpen(device), kIOReturnNoDevice);
    EXPECT_EQ((*device)->USBDeviceReEnumerate(device, 0), kIOReturnNoDevice);
    // The interface ID is the one that was granted before the restart, so the refusal comes from
    // the lost device and not from an unknown interface.
    LPVOID again = nullptr;
    EXPECT_EQ(
        (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187), &again),
        E_NOINTERFACE);
    IOCFPlugInInterface** other = nullptr;
    EXPECT_EQ(IOCreatePlugInInterfaceForService(oldDevice, kIOUSBDeviceUserClientTypeID,
                                                kIOCFPlugInInterfaceID, &other, &score),
              kIOReturnNoDevice);
    // The re-enumerate request on the old interface must not have reached the new device.
    EXPECT_EQ(fSim.device(fNewDevice)["reenumerations"].integer(), 0);

    (*device)->Release(device);
    // The caller's retain before destroying is balanced, as after a device has gone.
    IOObjectRetain(oldDevice);
    EXPECT_EQ(IODestroyPlugInInterface(plugin), kIOReturnSuccess);
    // One reference from the lookup and one from the retain make 2; destroying the plug-in gives
    // one back, which leaves 1.
    EXPECT_EQ(refs(oldDevice), 1u);
    IOObjectRelease(oldDevice);
    IOObjectRelease(newDevice);
    EXPECT_EQ(PlatformMachLivePortNameCount(), fNamesBefore);
}

TEST_F(IOKitRestart, NewObjectsWorkNormallyAfterTheReconnect) {
    restart();
    io_iterator_t iterator = 0;
    ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOUSBDevice"),
                                           &iterator),
              kIOReturnSuccess);
    const io_object_t device = IOIteratorNext(iterator);
    ASSERT_NE(device, 0u);
    io_iterator_t children = 0;
    // The search is recursive, so the user client is found at whatever depth it sits below the
    // device.
    ASSERT_EQ(IORegistryEntryCreateIterator(device, kIOServicePlane, kIORegistryIterateRecursively,
                                            &children),
              kIOReturnSuccess);
    io_service_t userClient = 0;
    while (io_object_t entry = IOIteratorNext(children)) {
        // The first match keeps the reference it came with and is released at the end. Every other
        // entry, including a second match, is released at once.
        if (userClient == 0 && IOObjectConformsTo(entry, "OrvaneUsbVeltoUserClientDevice")) {
            userClient = entry;
        } else {
            IOObjectRelease(entry);
        }
    }
    ASSERT_NE(userClient, 0u);
    const io_connect_t connection = open(userClient);
    EXPECT_EQ(getLink(connection), kIOReturnSuccess);
    // Exactly the one getLink(); opening the connection does not count as a call.
    EXPECT_EQ(fSim.calls(fNewDevice).size(), 1u);
    EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
    for (const io_object_t name : {userClient, children, device, iterator}) {
        IOObjectRelease(name);
    }
    EXPECT_EQ(PlatformMachLivePortNameCount(), fNamesBefore);
}

} // namespace
