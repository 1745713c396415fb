// User-client connections to the simulated Velto driver: the external methods with their
// shapes and statuses, and the data queue shared with the simulator's process.

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::SimulatorProcess;

// Runs a simulator process for each test, attaches a device to it, opens a connection through the
// ordinary I/O Kit client calls, and compares what the client gets back with what the simulator
// recorded. Connection tests share a fixture that attaches before it opens and closes at the end
// unless the test has already done so. The data queue tests register a notification port, map the
// queue's memory, then wait and drain entries while simulator commands post them. Teardown follows
// an order: a thread reading the queue must have ended before the memory is unmapped, and the
// unmapping normally precedes the close of the connection.
io_service_t firstService(const char* className) {
    return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(className));
}

// Opens the first matching service and drops the service reference straight away, since the
// connection does not depend on it. Failures are only recorded with EXPECT, so the function always
// returns; the initial 0 is the value the fixture takes to mean that no connection was made.
io_connect_t openConnection() {
    const io_service_t service = firstService("OrvaneUsbVeltoUserClientDevice");
    EXPECT_NE(service, 0u);
    io_connect_t connection = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    IOObjectRelease(service);
    return connection;
}

// One external method call and its expected result. The fields are filled by position, so their
// order matters to each brace-initialised case. `call` reads neither `what` nor `status`: the
// caller compares the status, which is why several tests leave an empty name and a 0 there.
struct MethodCase {
    const char* what;
    uint32_t selector;
    std::vector<uint64_t> scalars;
    size_t structureIn;
    uint32_t scalarsOut;
    size_t structureOut;
    IOReturn status;
};

class IOKitConnection : public ::testing::Test {
protected:
    // The device has to be attached before the connection is opened, because `openConnection`
    // finds the service by its class name among those the simulator offers.
    void SetUp() override {
        fDevice = fSim.attach();
        fConnection = openConnection();
        ASSERT_NE(fConnection, 0u);
    }
    // A test that closes the connection itself must set `fConnection` to 0 afterwards, or it would
    // be closed a second time here. The check also covers a failed SetUp, after which GoogleTest
    // still runs TearDown.
    void TearDown() override {
        if (fConnection != 0) {
            IOServiceClose(fConnection);
        }
    }

    // Makes the call in the shape the case describes, with a zero-filled input structure of
    // `structureIn` bytes. The output pointers are optional and are filled whatever the status, so
    // after a failure their contents mean nothing unless the caller checks the status first.
    IOReturn call(const MethodCase& c, uint64_t* scalarOut = nullptr,
                  std::vector<uint8_t>* structureOut = nullptr) {
        std::vector<uint8_t> in(c.structureIn, 0);
        // Room for four scalars, so a case may ask for at most that many in `scalarsOut`; the
        // table asks for no more than one.
        uint64_t out[4] = {};
        uint32_t outCount = c.scalarsOut;
        std::vector<uint8_t> structure(c.structureOut);
        size_t structureSize = c.structureOut;
        // An absent structure is passed as a null pointer with size 0. `outCount` and
        // `structureSize` go in as the room available and may come back as the amount returned.
        const IOReturn status = IOConnectCallMethod(
            fConnection, c.selector, c.scalars.data(), static_cast<uint32_t>(c.scalars.size()),
            in.empty() ? nullptr : in.data(), in.size(), out, &outCount,
            structure.empty() ? nullptr : structure.data(), &structureSize);
        if (scalarOut != nullptr) {
            *scalarOut = out[0];
        }
        // Cuts the buffer to the size the call reported, so that comparing vectors checks the
        // returned length as well as the bytes.
        if (structureOut != nullptr) {
            structure.resize(structureSize);
            *structureOut = structure;
        }
        return status;
    }

    // GoogleTest builds a new fixture object for each test, so every test has its own simulator
    // and a call log that starts empty. As a member it outlives TearDown, which still needs it for
    // the close.
    SimulatorProcess fSim;
    uint32_t fDevice = 0;
    io_connect_t fConnection = 0;
};

// The order is part of the test: `EachSelectorsShapeAndStatus` reads the log by row number (0, 3,
// 5, 11 and 14), and another test uses row 0 by itself. Add new rows at the end, or adjust those
// indices. Neighbouring rows probe the size limits, such as 72 against 71 bytes for selector 4 and
// 10 against 9 for selector 1002.
const MethodCase kCases[] = {
    {"open", 0, {}, 0, 0, 0, kIOReturnSuccess},
    {"close", 1, {}, 0, 0, 0, kIOReturnSuccess},
    {"get link", 2, {1002}, 0, 1, 0, kIOReturnSuccess},
    {"get unknown property", 2, {999}, 0, 1, 0, kIOReturnBadArgument},
    {"get without id", 2, {}, 0, 1, 0, kIOReturnBadArgument},
    {"set volume", 3, {1005, 7}, 0, 0, 0, kIOReturnSuccess},
    {"set in the record shape", 3, {1}, 72, 0, 0, kIOReturnUnsupported},
    {"get data", 4, {9}, 0, 0, 72, kIOReturnSuccess},
    {"get data into too little room", 4, {9}, 0, 0, 71, kIOReturnBadArgument},
    {"liveness message", 6, {12}, 0, 0, 0, kIOReturnSuccess},
    {"get record", 1001, {}, 0, 0, 10, kIOReturnSuccess},
    {"set record", 1002, {}, 10, 0, 0, kIOReturnSuccess},
    {"set record too short", 1002, {}, 9, 0, 0, kIOReturnBadArgument},
    {"set record with a scalar", 1002, {1}, 10, 0, 0, kIOReturnBadArgument},
    {"unknown selector", 5, {}, 0, 0, 0, kIOReturnUnsupported},
};

TEST_F(IOKitConnection, EachSelectorsShapeAndStatus) {
    for (const MethodCase& c : kCases) {
        EXPECT_EQ(call(c), c.status) << c.what;
    }
    const auto log = fSim.calls(fDevice);
    // Refused calls are logged too, so there is one entry for each row. The ASSERT guards the
    // fixed indices used below.
    ASSERT_EQ(log.size(), std::size(kCases));
    EXPECT_EQ(log[5]["selector"].integer(), 3);
    EXPECT_EQ(log[5]["scalars"][0].integer(), 1005);
    EXPECT_EQ(log[5]["scalars"][1].integer(), 7);
    // The status is narrowed to 32 bits on both sides, so the comparison does not depend on
    // whether the log holds the negative code as a signed or an unsigned number.
    EXPECT_EQ(static_cast<uint32_t>(log[3]["status"].integer()), uint32_t(kIOReturnBadArgument));
    // Row 11 sends ten zero bytes, which the log shows as hexadecimal text: two digits a byte,
    // hence twenty zeros.
    EXPECT_EQ(log[11]["structure"].string(), std::string(20, '0'));
    EXPECT_LE(log[0]["t"].number(), log[14]["t"].number());
}

TEST_F(IOKitConnection, PropertiesFollowTheRecordWithVolumesWidenedWithTheirSign) {
    std::vector<uint8_t> record;
    // The status in the case is a filler; the expected result is the one given to ASSERT_EQ. This
    // read comes before any write, so it shows the record as the device starts with it.
    ASSERT_EQ(call({"", 1001, {}, 0, 0, 10, 0}, nullptr, &record), kIOReturnSuccess);
    EXPECT_EQ(record, (std::vector<uint8_t>{0x80, 0x04, 0, 0, 0, 0, 0, 1, 1, 0}));

    // The older 32-bit calls: volume -256 on the left output.
    EXPECT_EQ(IOConnectMethodScalarIScalarO(fConnection, 3, 2, 0, 1004, -256), kIOReturnSuccess);
    int value = 0;
    // The arguments after the connection are the selector, the number of scalars in and the number
    // out. The call is variadic, so these counts must agree with the arguments that follow: one
    // property number in, one pointer out.
    EXPECT_EQ(IOConnectMethodScalarIScalarO(fConnection, 2, 1, 1, 1004, &value), kIOReturnSuccess);
    // -256 is 0xFF00 in 16 bits; widened with its sign it becomes 0xFFFFFF00, whereas zero
    // extension would have given 0x0000FF00. The 64-bit call below is compared on its low 32 bits
    // only.
    EXPECT_EQ(static_cast<uint32_t>(value), 0xFFFFFF00u);
    uint64_t wide = 0;
    ASSERT_EQ(call({"", 2, {1004}, 0, 1, 0, 0}, &wide), kIOReturnSuccess);
    EXPECT_EQ(static_cast<uint32_t>(wide), 0xFFFFFF00u);

    // Three little-endian 16-bit volumes, 0x10, 0x20 and 0x30, followed by four single bytes. The
    // state checks below find 0x20 at `volume[1]`, replacing the -256 set earlier through property
    // 1004.
    uint8_t bytes[10] = {0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 1, 0, 0, 1};
    EXPECT_EQ(IOConnectMethodScalarIStructureI(fConnection, 1002, 0, sizeof(bytes), bytes),
              kIOReturnSuccess);
    uint8_t back[10] = {};
    // Goes in as the room in `back` and comes out as the number of bytes returned, which is why it
    // is checked after the call.
    IOByteCount size = sizeof(back);
    EXPECT_EQ(IOConnectMethodScalarIStructureO(fConnection, 1001, 0, &size, back),
              kIOReturnSuccess);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::memcmp(bytes, back, sizeof(bytes)), 0);
    const auto state = fSim.device(fDevice);
    EXPECT_EQ(state["record"]["volume"][1].integer(), 0x20);
    EXPECT_EQ(state["properties"]["1003"].integer(), 1);
    EXPECT_EQ(state["properties"]["1002"].integer(), 0);
    EXPECT_EQ(state["record"]["isFixedOnLoad"].integer(), 1);
    EXPECT_EQ(state["connections"].integer(), 1);
}

TEST_F(IOKitConnection, TheTextOfCallsShowsEachScalarAsTheDriverReadsIt) {
    // The pane sends a level sign-extended to 32 bits, as an unsigned 64-bit scalar.
    ASSERT_EQ(call({"", 3, {1004, 0xFFFFF750u}, 0, 0, 0, 0}), kIOReturnSuccess);
    // A positive level, to show that only values with the top bit of the 32 set are printed as
    // negative.
    ASSERT_EQ(call({"", 3, {1006, 3072}, 0, 0, 0, 0}), kIOReturnSuccess);
    ASSERT_EQ(call({"", 3, {1003, 1}, 0, 0, 0, 0}), kIOReturnSuccess);
    // Only the low 32 bits of a scalar reach the driver: property 0x1004, which it lacks.
    EXPECT_EQ(call({"", 2, {0x100001004ull}, 0, 1, 0, 0}), kIOReturnBadArgument);
    const auto text = fSim.run({"calls", std::to_string(fDevice)});
    ASSERT_EQ(text.status, 0);
    for (const char* scalars :
         {"scalars [1004 -2224]", "scalars [1006 3072]", "scalars [1003 1]", "scalars [4100]"}) {
        EXPECT_NE(text.out.find(scalars), std::string::npos) << scalars << " in\n" << text.out;
    }
    // 0xFFFFF750 is 4294965072 unsigned and -2224 as a signed 32-bit number, since 4294967296 -
    // 2224 = 4294965072. The record and the text show the signed reading; the JSON check below
    // shows the unsigned one.
    EXPECT_EQ(fSim.device(fDevice)["record"]["volume"][1].integer(), -2224);
    // JSON keeps the number that crossed the boundary.
    EXPECT_EQ(fSim.calls(fDevice)[0]["scalars"][1].integer(), 4294965072);
}

// The rows that are badly formed get the same status as the good ones, so a missing device takes
// precedence over any complaint about a call's shape.
TEST_F(IOKitConnection, EveryCallFailsOnceTheDeviceHasGone) {
    fSim.command({"detach", std::to_string(fDevice)});
    for (const MethodCase& c : kCases) {
        EXPECT_EQ(call(c), kIOReturnNotAttached) << c.what;
    }
    int value = 0;
    EXPECT_EQ(IOConnectMethodScalarIScalarO(fConnection, 2, 1, 1, 1002, &value),
              kIOReturnNotAttached);
    // Counted after the detach and just before the close, so the drop of one is the connection's
    // own name and nothing the detach may have changed.
    const size_t names = PlatformMachLivePortNameCount();
    EXPECT_EQ(IOServiceClose(fConnection), kIOReturnSuccess);
    fConnection = 0;
    EXPECT_EQ(PlatformMachLivePortNameCount(), names - 1);
}

// The server ends a connection whose service has gone, and the client then answers its
// calls and its close itself: shown with the server stopped, which would leave any
// request unanswered until the reply's time limit.
TEST_F(IOKitConnection, AConnectionWhoseServiceHasGoneCostsNoMoreRoundTrips) {
    // Each ending is a command with its trailing arguments; the device number is inserted after
    // the first word, giving `detach <id>` and `driver <id> generic`.
    for (const std::vector<std::string>& ending :
         {std::vector<std::string>{"detach"}, std::vector<std::string>{"driver", "generic"}}) {
        SCOPED_TRACE(ending.front());
        // The first round uses the connection from SetUp. It ends with `fConnection` at 0, so the
        // second round attaches a new device and opens its own.
        if (fConnection == 0) {
            fDevice = fSim.attach();
            fConnection = openConnection();
        }
        std::vector<std::string> command{ending.front(), std::to_string(fDevice)};
        command.insert(command.end(), ending.begin() + 1, ending.end());
        fSim.command(command);
        // The ending command has to finish before the process is stopped. The checks up to SIGCONT
        // use EXPECT rather than ASSERT, so a failing one cannot return early and leave the
        // simulator suspended.
        ASSERT_EQ(::kill(fSim.pid(), SIGSTOP), 0);
        EXPECT_EQ(call(kCases[0]), kIOReturnNotAttached);
        vm_address_t address = 0;
        vm_size_t size = 0;
        EXPECT_EQ(
            IOConnectMapMemory(fConnection, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
            kIOReturnNotAttached);
        EXPECT_EQ(IOServiceClose(fConnection), kIOReturnSuccess);
        fConnection = 0;
        ASSERT_EQ(::kill(fSim.pid(), SIGCONT), 0);
    }
    // The channel was never given up on: the next request is answered.
    const io_service_t device = firstService("IOUSBDevice");
    EXPECT_NE(device, 0u);
    IOObjectRelease(device);
}

// A number after the colon says how many calls a fault refuses: with `refuse-open:2` the first two
// calls of selector 0 fail and the third succeeds. The `service-open` fault has no number and
// refuses one open.
TEST_F(IOKitConnection, FaultsRefuseTheNextCalls) {
    fSim.command({"fault", std::to_string(fDevice), "refuse-open:2"});
    fSim.command({"fault", std::to_string(fDevice), "get-property:1"});
    // Only the fact of failure is checked, not which status the fault produces.
    EXPECT_NE(call({"", 0, {}, 0, 0, 0, 0}), kIOReturnSuccess);
    EXPECT_NE(call({"", 0, {}, 0, 0, 0, 0}), kIOReturnSuccess);
    EXPECT_EQ(call({"", 0, {}, 0, 0, 0, 0}), kIOReturnSuccess);
    EXPECT_NE(call({"", 2, {1}, 0, 1, 0, 0}), kIOReturnSuccess);
    EXPECT_EQ(call({"", 2, {1002}, 0, 1, 0, 0}), kIOReturnSuccess);

    fSim.command({"fault", std::to_string(fDevice), "service-open"});
    const io_service_t service = firstService("OrvaneUsbVeltoUserClientDevice");
    io_connect_t second = 0;
    EXPECT_NE(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnSuccess);
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &second), kIOReturnSuccess);
    IOServiceClose(second);
    IOObjectRelease(service);
}

// The listener's side of the data queue, as a connection prepares it.
struct Queue {
    mach_port_t port = 0;
    vm_address_t address = 0;
    vm_size_t size = 0;

    // Registers the port first and maps the memory only if that succeeded. After a failed
    // registration `address` is still 0, so there is nothing to unmap, but the port is already
    // allocated and the caller must still destroy it.
    IOReturn prepare(io_connect_t connection) {
        port = IODataQueueAllocateNotificationPort();
        IOReturn status = IOConnectSetNotificationPort(connection, 1, port, 0);
        if (status == kIOReturnSuccess) {
            status = IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size,
                                        kIOMapAnywhere);
        }
        return status;
    }
    // Usable only between a successful `prepare` and the unmapping, because it merely reinterprets
    // the mapped address.
    IODataQueueMemory* memory() const { return reinterpret_cast<IODataQueueMemory*>(address); }
    IOReturn wait() const { return IODataQueueWaitForAvailableData(memory(), port); }
    // Dequeues until a call does not succeed. That is normally an empty queue, but an entry of
    // more than 4004 bytes ends the loop as well and stays at the head, so an empty result does
    // not prove that the queue is empty.
    std::vector<std::vector<uint8_t>> takeAll() const {
        std::vector<std::vector<uint8_t>> entries;
        for (;;) {
            std::vector<uint8_t> buffer(4004);
            // Set again for each entry, because the dequeue overwrites it with the length of the
            // entry it copied.
            UInt32 length = static_cast<UInt32>(buffer.size());
            if (IODataQueueDequeue(memory(), buffer.data(), &length) != kIOReturnSuccess) {
                return entries;
            }
            buffer.resize(length);
            entries.push_back(buffer);
        }
    }
    // Needs the connection still open, as the unmapping goes through it. The fields are not
    // cleared, so it is to be called once for each prepared queue.
    void release(io_connect_t connection) {
        if (address != 0) {
            EXPECT_EQ(IOConnectUnmapMemory(connection, 0, mach_task_self(), address),
                      kIOReturnSuccess);
        }
        EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
    }
};

TEST_F(IOKitConnection, DataQueueEntriesAcrossProcesses) {
    Queue queue;
    ASSERT_EQ(queue.prepare(fConnection), kIOReturnSuccess);
    EXPECT_GE(queue.size, 4004u);
    const std::string id = std::to_string(fDevice);

    // Several entries in one batch: one wake-up, all of them there.
    fSim.command({"post", id, "--hex", "010000"});
    // Two codes in one command make two entries, each a four-byte little-endian number. With the
    // three raw bytes posted before, that makes three entries, the last being {1, 0, 0, 0}.
    fSim.command({"post", id, "7", "1"});
    ASSERT_EQ(queue.wait(), kIOReturnSuccess);
    auto entries = queue.takeAll();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(entries[2], (std::vector<uint8_t>{1, 0, 0, 0}));

    // An entry larger than the reader's buffer stays where it is.
    fSim.command({"post", id, "--hex", std::string(2 * 5000, 'a')});
    ASSERT_EQ(queue.wait(), kIOReturnSuccess);
    std::vector<uint8_t> buffer(4004);
    UInt32 size = 4004;
    EXPECT_EQ(IODataQueueDequeue(queue.memory(), buffer.data(), &size), kIOReturnNoSpace);
    EXPECT_TRUE(IODataQueueDataAvailable(queue.memory()));
    // Offers the full buffer again whatever the first attempt stored in `size`, so the second
    // refusal shows that the entry was not consumed.
    size = 4004;
    EXPECT_EQ(IODataQueueDequeue(queue.memory(), buffer.data(), &size), kIOReturnNoSpace);

    // A change on the device itself reaches the listener, and so does its leaving.
    fSim.command({"set", id, "1006", "-64"});
    fSim.command({"detach", id});
    entries = queue.takeAll();
    EXPECT_TRUE(entries.empty()); // the big one still blocks the queue
    queue.release(fConnection);
    EXPECT_EQ(IOServiceClose(fConnection), kIOReturnSuccess);
    fConnection = 0;
}

// `await` answers once the driver has had the calls (refused ones do not count), at
// once when they are already there, and with status 4 at its deadline otherwise.
TEST_F(IOKitConnection, AwaitAnswersOnceTheCallsHaveCome) {
    const std::string d = std::to_string(fDevice);
    SimulatorProcess::Result waited;
    // Waits for two calls of selector 2. The thread writes `waited`, so the result may be read
    // only after the join.
    std::thread waiter([&] { waited = fSim.run({"await", d, "2", "2"}); });
    // Gives the wait a moment to reach the simulator first; the checks hold either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This call has the awaited selector but is refused, so it must not count; the two good calls
    // that follow bring the total to 2.
    EXPECT_EQ(call({"get unknown property", 2, {999}, 0, 1, 0, kIOReturnBadArgument}),
              kIOReturnBadArgument);
    EXPECT_EQ(call({"get link", 2, {1002}, 0, 1, 0, kIOReturnSuccess}), kIOReturnSuccess);
    EXPECT_EQ(call({"get link", 2, {1002}, 0, 1, 0, kIOReturnSuccess}), kIOReturnSuccess);
    waiter.join();
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_EQ(waited.out, "2\n");

    EXPECT_EQ(fSim.run({"await", d, "2"}).out, "2\n");
    // Asks for a third call that never comes. The output still gives the count reached, 2, while
    // status 4 marks the deadline.
    const auto timedOut = fSim.run({"await", d, "2", "3", "--timeout", "0.1"});
    EXPECT_EQ(timedOut.status, 4);
    EXPECT_EQ(timedOut.out, "2\n");
    EXPECT_FALSE(timedOut.err.empty());
    // The simulator still serves everyone after the waits.
    EXPECT_EQ(call({"get link", 2, {1002}, 0, 1, 0, kIOReturnSuccess}), kIOReturnSuccess);
}

// The volume change posts one entry and the detach a second, so the termination code is the last
// of the two. Both commands finish before the wait, and one wake-up is enough to take both
// entries.
TEST_F(IOKitConnection, TerminationPostsCodeOne) {
    Queue queue;
    ASSERT_EQ(queue.prepare(fConnection), kIOReturnSuccess);
    fSim.command({"set", std::to_string(fDevice), "1006", "-64"});
    fSim.command({"detach", std::to_string(fDevice)});
    ASSERT_EQ(queue.wait(), kIOReturnSuccess);
    const auto entries = queue.takeAll();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (std::vector<uint8_t>{1, 0, 0, 0}));
    // Everything the client holds is still given back.
    const size_t names = PlatformMachLivePortNameCount();
    queue.release(fConnection);
    EXPECT_EQ(IOServiceClose(fConnection), kIOReturnSuccess);
    fConnection = 0;
    // Two names go: the notification port destroyed by `release` and the connection closed after
    // it.
    EXPECT_EQ(PlatformMachLivePortNameCount(), names - 2);
}

// Each fault refuses one call, so three attempts walk through the set-up: the first fails at the
// port, the second gets past it and fails at the mapping, and the third succeeds. The odd size of
// 4003 must come back exactly, not rounded up to a page.
TEST(IOKitDataQueue, QueueSizeAndSetUpFaultsAsAttached) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach(
        {"--queue-size", "4003", "--fault", "set-notification-port", "--fault", "map-memory"});
    const io_connect_t connection = openConnection();
    Queue queue;
    EXPECT_NE(queue.prepare(connection), kIOReturnSuccess); // the notification port
    mach_port_destroy(mach_task_self(), queue.port);
    Queue second;
    EXPECT_NE(second.prepare(connection), kIOReturnSuccess); // the memory
    mach_port_destroy(mach_task_self(), second.port);
    Queue third;
    ASSERT_EQ(third.prepare(connection), kIOReturnSuccess);
    EXPECT_EQ(third.size, 4003u);
    third.release(connection);
    IOServiceClose(connection);
    (void)id;
}

// A blocked wait ends promptly in each of the ways a listener can be made to end.
enum class Ending { DestroyPort, CloseConnection, LoseSimulator };

// Carries no state of its own; the parameter selects how the wait is ended.
class IOKitWaitEnds : public ::testing::TestWithParam<Ending> {};

TEST_P(IOKitWaitEnds, BlockedWaitReturnsNonZero) {
    SimulatorProcess sim;
    sim.attach();
    const io_connect_t connection = openConnection();
    Queue queue;
    ASSERT_EQ(queue.prepare(connection), kIOReturnSuccess);
    // The wait runs on its own thread because it blocks until something ends it. Holding it as a
    // future lets the test put a time limit on its return.
    auto waiter = std::async(std::launch::async, [&] { return queue.wait(); });
    // Gives the other thread time to be blocked in the wait before the ending is applied.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    switch (GetParam()) {
    case Ending::DestroyPort:
        EXPECT_EQ(mach_port_destroy(mach_task_self(), queue.port), KERN_SUCCESS);
        break;
    case Ending::CloseConnection:
        EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
        break;
    case Ending::LoseSimulator:
        sim.kill();
        break;
    }
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(waiter.get(), kIOReturnSuccess);
    // Gives back only what the chosen ending has not already taken: the port here, and the
    // connection below. The unmapping comes after the waiter has returned, since the waiter reads
    // that memory, and its status is ignored because the connection may already be closed.
    if (GetParam() != Ending::DestroyPort) {
        mach_port_destroy(mach_task_self(), queue.port);
    }
    IOConnectUnmapMemory(connection, 0, mach_task_self(), queue.address);
    if (GetParam() != Ending::CloseConnection) {
        IOServiceClose(connection);
    }
    // With the simulator gone, a new lookup must report a failure rather than succeed with an
    // empty list.
    if (GetParam() == Ending::LoseSimulator) {
        io_iterator_t iterator = 0;
        EXPECT_NE(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOService"),
                                               &iterator),
                  kIOReturnSuccess);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, IOKitWaitEnds,
                         ::testing::Values(Ending::DestroyPort, Ending::CloseConnection,
                                           Ending::LoseSimulator),
                         [](const auto& endingInfo) {
                             // The returned text becomes the last part of the test's name, in
                             // place of a bare index. The last ending breaks out to the final
                             // return, so every path yields a name.
                             switch (endingInfo.param) {
                             case Ending::DestroyPort:
                                 return std::string("DestroyPort");
                             case Ending::CloseConnection:
                                 return std::string("CloseConnection");
                             case Ending::LoseSimulator:
                                 break;
                             }
                             return std::string("LoseSimulator");
                         });

TEST(IOKitDataQueue, ListenerWhileTheMainThreadCallsMethods) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach();
    const io_connect_t connection = openConnection();
    Queue queue;
    ASSERT_EQ(queue.prepare(connection), kIOReturnSuccess);
    std::atomic<bool> stopped{false};
    std::thread listener([&] {
        // Leaves on the termination code or on a failed wait. `stopped` is set only in the first
        // case, which lets the check after the join tell them apart.
        while (queue.wait() == kIOReturnSuccess) {
            for (const auto& entry : queue.takeAll()) {
                uint32_t code = 0;
                // A shorter entry leaves `code` at 0 and is passed over, so the copy never reads
                // beyond the entry's bytes.
                if (entry.size() >= 4) {
                    std::memcpy(&code, entry.data(), 4);
                }
                if (code == 1) {
                    stopped = true;
                    return;
                }
            }
        }
    });
    // Keeps method calls going while the listener is waiting on the same connection; neither may
    // hold up or disturb the other.
    for (int i = 0; i < 200; ++i) {
        int value = 0;
        ASSERT_EQ(IOConnectMethodScalarIScalarO(connection, 2, 1, 1, 1006, &value),
                  kIOReturnSuccess);
    }
    sim.command({"post", std::to_string(id), "1"});
    // The join comes before the release because the listener uses the mapped queue until it
    // returns.
    listener.join();
    EXPECT_TRUE(stopped);
    queue.release(connection);
    IOServiceClose(connection);
}

} // namespace
