// The generic user-client connection: finding and opening the service, the driver
// calls with their selectors and shapes, and what connecting and disconnecting leave.

#include "DeviceTestFixture.h"
#include "ProcessResources.h"

#include "Shared/OrvaneShDrVeltoUsbUserClient.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Listener thread body that returns at once. Passing it makes Connect take the path with a
// listener, while the thread itself makes no driver call, so a test sees only the calls it made
// itself.
void* EndAtOnce(void*) {
    return nullptr;
}

// Counts the runs of CountStart. It is atomic because the listener thread increments it while the
// test thread reads it, and it outlives a single test, so a test sets it to 0 before connecting.
std::atomic<int> gListenersStarted{0};

void* CountStart(void*) {
    ++gListenersStarted;
    return nullptr;
}

class UserClientTest : public DeviceTestFixture {};

// Nothing here calls Connect, so each call has to be answered by the client itself. The attached
// device is there to show that: its call record must still be empty at the end, even after a
// Disconnect that had nothing to close.
TEST_F(UserClientTest, DriverCallsOnFreshObjectAreOfflineAndReachNoDriver) {
    std::string device = Attach();
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    uint32_t value = 7;
    UcMsgData data{};
    struct Case {
        const char* name;
        IOReturn status;
        IOReturn expected;
    };
    // The calls run here, in the order listed, while the array is being initialized; the loop
    // below only compares the statuses they returned.
    const Case cases[] = {
        {"Open", client->Open(), kIOReturnOffline},
        {"Close", client->Close(), kIOReturnOffline},
        {"GetProperty", client->GetProperty(1004, &value), kIOReturnOffline},
        {"SetProperty", client->SetProperty(1004, 1), kIOReturnOffline},
        {"GetData", client->GetData(0, &data), kIOReturnOffline},
        {"SetData", client->SetData(0, &data), kIOReturnOffline},
        {"SendMessage", client->SendMessage(kOrvaneMessageIsAttached), kIOReturnOffline},
        // A missing output pointer is found before the connection is looked at.
        {"GetProperty without value", client->GetProperty(1004, nullptr), kIOReturnBadArgument},
        {"GetData without record", client->GetData(0, nullptr), kIOReturnBadArgument},
        {"SetData without record", client->SetData(0, nullptr), kIOReturnBadArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, c.expected) << c.name;
    }
    // The 7 set at the start is still there: a GetProperty that fails offline leaves the caller's
    // value alone.
    EXPECT_EQ(value, 7u);
    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(Calls(device).empty());
}

// A tick is a sixtieth of a second, so twelve ticks are 12 / 60 s = 200 ms, the lower bound
// checked here. No device is attached, which shows that the wait does not depend on finding a
// service.
TEST_F(UserClientTest, ConnectWithoutListenerWaitsTwelveTicksEvenWithoutService) {
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnError);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(client->IsConnected());
}

// The counterpart of the test above: with a listener given, the same failure has to come back in
// less than the 200 ms that the wait alone would take.
TEST_F(UserClientTest, ConnectWithListenerFailsAtOnceWithoutService) {
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client->Connect(kOrvaneUserClientClassName, EndAtOnce), kIOReturnError);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(client->Connect("NoSuchDriverClass", EndAtOnce), kIOReturnError);
}

TEST_F(UserClientTest, ConnectWithoutPauseSaysWhyItFailed) {
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(client->ConnectWithoutPause(kOrvaneUserClientClassName), kIOReturnNoDevice);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));

    std::string device = Attach({"--fault", "refuse-open:1"});
    EXPECT_EQ(client->ConnectWithoutPause(kOrvaneUserClientClassName), kIOReturnExclusiveAccess);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(Device(device).connections, 0);
    EXPECT_EQ(client->ConnectWithoutPause(kOrvaneUserClientClassName), kIOReturnSuccess);
    EXPECT_EQ(Device(device).connections, 1);
    client->Disconnect();
}

// The service opens but the driver refuses the Open call that follows, so Connect has a connection
// in hand that it must close again before it reports the error.
TEST_F(UserClientTest, RefusedOpenClosesTheConnection) {
    std::string device = Attach({"--fault", "refuse-open:1"});
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    gListenersStarted = 0;
    EXPECT_EQ(client->Connect(kOrvaneUserClientClassName, CountStart), kIOReturnError);
    EXPECT_FALSE(client->IsConnected());
    // No listener is started on a connection the driver refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The pause gives a thread started by mistake time to count itself; without it the check could
    // pass merely because the thread had not run yet.
    EXPECT_EQ(gListenersStarted, 0);
    EXPECT_EQ(Device(device).connections, 0);
    std::vector<DriverCall> calls = Calls(device);
    // The refused Open is recorded, and it is the only call: no Close is sent for a use the driver
    // never granted.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].selector, kOrvaneSelectorOpen);
    // The fault was for one call only.
    EXPECT_EQ(client->Connect(kOrvaneUserClientClassName, EndAtOnce), kIOReturnSuccess);
    client->Disconnect();
}

// This fails one step earlier than a refused Open: there is no connection to send Open on, so the
// device records no call at all.
TEST_F(UserClientTest, FailingServiceOpenIsAnError) {
    std::string device = Attach({"--fault", "service-open:1"});
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    EXPECT_EQ(client->Connect(kOrvaneUserClientClassName, EndAtOnce), kIOReturnError);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(Calls(device).empty());
}

TEST_F(UserClientTest, CallsCarryTheirSelectorsAndScalars) {
    std::string device = Attach();
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, EndAtOnce), kIOReturnSuccess);
    EXPECT_EQ(Device(device).connections, 1);

    uint32_t value = 0;
    // The value has its top bit set, so a sign extension on the way to the 64-bit scalar would
    // show: the driver must receive 0x00000000FFFFFF00, and GetProperty must return the same 32
    // bits.
    EXPECT_EQ(client->SetProperty(1004, 0xFFFFFF00u), kIOReturnSuccess);
    EXPECT_EQ(client->GetProperty(1004, &value), kIOReturnSuccess);
    EXPECT_EQ(value, 0xFFFFFF00u);
    EXPECT_EQ(client->SendMessage(kOrvaneMessageIsAttached), kIOReturnSuccess);
    UcMsgData data{};
    // The statuses of these two calls are not checked; the test only looks at how they arrive at
    // the driver.
    client->GetData(9, &data);
    client->SetData(9, &data);
    EXPECT_EQ(client->Disconnect(), kIOReturnSuccess);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(Device(device).connections, 0);

    std::vector<DriverCall> calls = Calls(device);
    // Seven calls are the five made above plus the Open from Connect and the Close from
    // Disconnect. The assertion also guards the indexing below, which would otherwise run past a
    // shorter record.
    ASSERT_EQ(calls.size(), 7u);
    // Selector 3 appears twice: SetProperty sends it with two scalars, the property and its value,
    // and SetData with one scalar and a structure. The message constant arrives as the scalar 12.
    const std::vector<std::pair<uint32_t, std::vector<uint64_t>>> expected = {
        {0, {}}, {3, {1004, 0xFFFFFF00u}}, {2, {1004}}, {6, {12}}, {4, {9}}, {3, {9}}, {1, {}},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(calls[i].selector, expected[i].first) << i;
        EXPECT_EQ(calls[i].scalars, expected[i].second) << i;
    }
    // Entry 5 is the SetData call, the one whose structure is measured; its input is two records
    // long.
    EXPECT_EQ(calls[5].structure.size(), 2 * sizeof(UcMsgData));
}

TEST_F(UserClientTest, ConnectionWithoutListenerIsReplacedAndClosedInOrder) {
    // The pane's kind: connecting again (after a failed liveness check) closes the earlier
    // connection, and Disconnect closes the driver's use before the connection.
    std::string device = Attach();
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);
    ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);
    // One connection after two Connects: the second replaced the first instead of adding to it.
    EXPECT_EQ(Device(device).connections, 1);
    EXPECT_EQ(client->Disconnect(), kIOReturnSuccess);
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(Device(device).connections, 0);
    std::vector<uint32_t> selectors;
    for (const DriverCall& call : Calls(device)) {
        selectors.push_back(call.selector);
    }
    // The first Connect gives Open, the second gives Close for the old connection and then Open
    // for the new one, and Disconnect gives the last Close. A reversed replacement would show as
    // two Opens in a row.
    EXPECT_EQ(selectors, (std::vector<uint32_t>{kOrvaneSelectorOpen, kOrvaneSelectorClose,
                                                kOrvaneSelectorOpen, kOrvaneSelectorClose}));
}

// The device is detached while the client still holds its connection. Which error the calls return
// is left open, but Disconnect must still bring the client to its unconnected state with no driver
// there to answer.
TEST_F(UserClientTest, CallsAfterTheDeviceHasGoneFail) {
    std::string device = Attach();
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, nullptr), kIOReturnSuccess);
    Sim({"detach", device});
    uint32_t value = 0;
    EXPECT_NE(client->GetProperty(1004, &value), kIOReturnSuccess);
    EXPECT_NE(client->SendMessage(kOrvaneMessageIsAttached), kIOReturnSuccess);
    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
}

// The lookup goes by class name and needs no Connect. A value it returns belongs to the caller,
// which is why it is adopted here and released with the CFRef.
TEST_F(UserClientTest, RegistryPropertyOfFirstServiceOfClass) {
    Attach();
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    CFRef<CFStringRef> key = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, kOrvaneIOClassKey, kCFStringEncodingMacRoman));
    // The service looked at is given back, found or not, property or not.
    size_t names = PlatformMachLivePortNameCount();
    CFRef<CFTypeRef> value = CFRef<CFTypeRef>::adopt(
        client->getRegistryEntryProperty_driverClass(key.get(), kOrvaneUserClientClassName));
    ASSERT_TRUE(value);
    ASSERT_EQ(CFGetTypeID(value.get()), CFStringGetTypeID());
    CFRef<CFStringRef> expected = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, kOrvaneUserClientClassName, kCFStringEncodingMacRoman));
    EXPECT_EQ(CFStringCompare(static_cast<CFStringRef>(value.get()), expected.get(), 0),
              kCFCompareEqualTo);

    EXPECT_EQ(client->getRegistryEntryProperty_driverClass(key.get(), "NoSuchDriverClass"),
              nullptr);
    CFRef<CFStringRef> absent = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, "NoSuchProperty", kCFStringEncodingMacRoman));
    EXPECT_EQ(
        client->getRegistryEntryProperty_driverClass(absent.get(), kOrvaneUserClientClassName),
        nullptr);
    // The count was taken before three lookups: one that finds the property, one without a service
    // and one without the property. A service reference kept on any of these paths would raise it.
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
}

// Each call has exactly one bad argument. The 5 merely stands for a nonzero connection and was
// never opened, so the checks have to come before the connection is used and before a port is
// made.
TEST_F(UserClientTest, AllocateMachPortChecksEveryArgument) {
    mach_port_t port = 0;
    vm_address_t address = 0;
    vm_size_t size = 0;
    size_t names = PlatformMachLivePortNameCount();
    EXPECT_EQ(AllocateMachPort(0, 1, &port, &address, &size), kIOReturnBadArgument);
    EXPECT_EQ(AllocateMachPort(5, 1, nullptr, &address, &size), kIOReturnBadArgument);
    EXPECT_EQ(AllocateMachPort(5, 1, &port, nullptr, &size), kIOReturnBadArgument);
    EXPECT_EQ(AllocateMachPort(5, 1, &port, &address, nullptr), kIOReturnBadArgument);
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
    EXPECT_EQ(port, 0u);
}

TEST_F(UserClientTest, AllocateMachPortUndoesItselfWhenMappingFails) {
    std::string device = Attach({"--fault", "map-memory:1"});
    auto client = OrvaneShDrVeltoUsbUserClient::init();
    // EndAtOnce maps nothing, so the fault, which is good for one mapping, is left for the direct
    // call below.
    ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, EndAtOnce), kIOReturnSuccess);
    // Taken after Connect, so that what the open connection itself holds is in both counts and
    // only the failed allocation could make a difference.
    ProcessResources before = ProcessResources::Now();
    size_t names = before.portNames;
    mach_port_t port = 0;
    vm_address_t address = 0;
    vm_size_t size = 0;
    EXPECT_NE(AllocateMachPort(client->GetConnection(), 1, &port, &address, &size),
              kIOReturnSuccess);
    ProcessResources after = ProcessResources::Now();
    EXPECT_EQ(after.portNames, names);
    EXPECT_EQ(after.descriptors, before.descriptors) << "the port's registration is gone too";
    EXPECT_EQ(port, 0u);

    // The fault is used up, so the same arguments now succeed. From here the caller owns both
    // results and has to unmap the memory and destroy the port itself to get back to the earlier
    // count.
    EXPECT_EQ(AllocateMachPort(client->GetConnection(), 1, &port, &address, &size),
              kIOReturnSuccess);
    EXPECT_NE(port, 0u);
    EXPECT_GE(size, kOrvaneDataQueueMinimumSize);
    EXPECT_EQ(IOConnectUnmapMemory(client->GetConnection(), 0, mach_task_self(), address),
              kIOReturnSuccess);
    EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
    client->Disconnect();
}

TEST_F(UserClientTest, ThousandConnectsInARowLeaveNothingBehind) {
    std::string device = Attach();
    auto prefs = OrvaneUsbVeltoPreferences::init();
    // The casts give both functions one type, which a braced list in a range-based for needs. The
    // two rounds cover a listener that does its real work and one that has ended by itself.
    for (OrvaneShDrVeltoUsbUserClient::ThreadFunction listener :
         {static_cast<OrvaneShDrVeltoUsbUserClient::ThreadFunction>(ListenForData),
          static_cast<OrvaneShDrVeltoUsbUserClient::ThreadFunction>(EndAtOnce)}) {
        auto client = OrvaneUsbVeltoUserClient::initWithPreferences(prefs.get());
        // The first round warms up what the process keeps once made (thread stacks,
        // allocator arenas), so that the count afterwards shows only what leaked.
        ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, listener), kIOReturnSuccess);
        client->Disconnect();
        ProcessResources before = ProcessResources::Now();
        for (int i = 0; i < 1000; ++i) {
            // There is no Disconnect between the rounds: the first Connect starts from a closed
            // client and the other 999 each replace a live connection, so this tests the cleanup
            // inside Connect.
            ASSERT_EQ(client->Connect(kOrvaneUserClientClassName, listener), kIOReturnSuccess) << i;
        }
        EXPECT_EQ(Device(device).connections, 1);
        client->Disconnect();
        EXPECT_EQ(Device(device).connections, 0);
        // Both counts are taken while disconnected, and this one directly after Disconnect without
        // a pause, so what a listener held must already be released when Disconnect returns. A
        // single leak per round would show as a difference of about a thousand.
        EXPECT_EQ(ProcessResources::Now(), before);
    }
}

} // namespace
