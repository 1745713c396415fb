// A listener on a Velto connection's data queue, set up and torn down the way the
// daemon's listener does it, against a private simulator: what arrives, and every way
// a blocked wait is made to end.

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Bytes = std::vector<UInt8>;

namespace {

// Largest entry a drain can take. The oversized-entry test posts 4005 bytes, one more than this.
constexpr UInt32 kListenerBuffer = 4004;

// Holds the three things a listener needs: an open connection, a notification port registered on
// it, and the queue's memory mapped into this task. The constructor uses non-fatal checks, so a
// failed step is reported and the later ones still run.
class Listener {
public:
    // Opens the first Velto user client and prepares its queue.
    Listener() {
        mach_port_t master = MACH_PORT_NULL;
        EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), KERN_SUCCESS);
        io_iterator_t services = IO_OBJECT_NULL;
        EXPECT_EQ(IOServiceGetMatchingServices(
                      master, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"), &services),
                  KERN_SUCCESS);
        // The master port, iterator and service are each given back as soon as the next step has
        // been made from them. The live-name comparison in the last test counts on nothing but the
        // connection and the port staying behind.
        mach_port_deallocate(mach_task_self(), master);
        const io_service_t service = IOIteratorNext(services);
        IOObjectRelease(services);
        EXPECT_NE(service, IO_OBJECT_NULL);
        EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &fConnection), KERN_SUCCESS);
        IOObjectRelease(service);

        fPort = IODataQueueAllocateNotificationPort();
        EXPECT_NE(fPort, MACH_PORT_NULL);
        EXPECT_EQ(IOConnectSetNotificationPort(fConnection, 1, fPort, 0), kIOReturnSuccess);
        vm_address_t address = 0;
        EXPECT_EQ(
            IOConnectMapMemory(fConnection, 0, mach_task_self(), &address, &fSize, kIOMapAnywhere),
            kIOReturnSuccess);
        fQueue = reinterpret_cast<IODataQueueMemory*>(address);
    }
    // Results are ignored here because a test may already have destroyed the port, closed the
    // connection or killed the simulator.
    ~Listener() {
        if (fQueue != nullptr) {
            IOConnectUnmapMemory(fConnection, 0, mach_task_self(),
                                 reinterpret_cast<vm_address_t>(fQueue));
        }
        mach_port_destroy(mach_task_self(), fPort);
        closeConnection();
    }

    IOReturn wait() { return IODataQueueWaitForAvailableData(fQueue, fPort); }

    // Takes every entry there is now; the status that ended the taking.
    IOReturn drain(std::vector<Bytes>& into) {
        for (;;) {
            // Each round starts with a full-size buffer and a fresh capacity, since a dequeue
            // overwrites the size with the entry's own length. An entry that does not fit stays
            // queued, so returning on every failure also keeps this loop from spinning on it.
            Bytes buffer(kListenerBuffer);
            UInt32 size = kListenerBuffer;
            const IOReturn status = IODataQueueDequeue(fQueue, buffer.data(), &size);
            if (status != kIOReturnSuccess) {
                return status;
            }
            buffer.resize(size);
            into.push_back(buffer);
        }
    }

    void closeConnection() {
        if (fConnection != IO_OBJECT_NULL) {
            IOServiceClose(fConnection);
            // Forgetting the handle lets a test close early without the destructor closing it a
            // second time.
            fConnection = IO_OBJECT_NULL;
        }
    }

    mach_port_t port() const { return fPort; }
    vm_size_t mappedSize() const { return fSize; }

private:
    io_connect_t fConnection = IO_OBJECT_NULL;
    mach_port_t fPort = MACH_PORT_NULL;
    IODataQueueMemory* fQueue = nullptr;
    vm_size_t fSize = 0;
};

// The value's four bytes in host order, which is how a posted code arrives: on a little-endian
// machine 1 becomes {1, 0, 0, 0}.
Bytes code(UInt32 value) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// Runs `wait` on another thread and says whether it ended within a few seconds.
std::future<IOReturn> waitLater(Listener& listener) {
    // The async policy is required: a deferred call would not start until get(), and wait_for
    // would report deferred rather than timeout. The listener is captured by reference, so it has
    // to outlive the future. Callers declare it first for that reason, as the future's destructor
    // waits for the thread.
    return std::async(std::launch::async, [&listener] { return listener.wait(); });
}

} // namespace

TEST(DataQueueListener, EntriesAfterOneWakeUpInOrder) {
    TestSupport::SimulatorProcess sim;
    const std::string id = std::to_string(sim.attach());
    Listener listener;
    EXPECT_GE(listener.mappedSize(), 4004u);

    auto woken = waitLater(listener);
    EXPECT_EQ(woken.wait_for(50ms), std::future_status::timeout) << "nothing posted yet";
    sim.command({"post", id, "--hex", "010000"});
    sim.command({"post", id, "--hex", ""});
    // Two codes in one command, so the three commands queue four entries, the second of them
    // empty.
    sim.command({"post", id, "7", "1"});
    ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(woken.get(), kIOReturnSuccess);

    // The later posts may each have notified again or not; either way the entries are all
    // there, in order, once the queue has been drained after each wake-up.
    std::vector<Bytes> seen;
    // The first wake-up promises only that something has arrived, so a drain may find fewer than
    // four entries. Waiting again is right only after the queue was drained to underrun.
    while (seen.size() < 4) {
        ASSERT_EQ(listener.drain(seen), kIOReturnUnderrun);
        if (seen.size() < 4) {
            ASSERT_EQ(listener.wait(), kIOReturnSuccess);
        }
    }
    EXPECT_EQ(seen, (std::vector<Bytes>{{1, 0, 0}, {}, code(7), code(1)}));
}

TEST(DataQueueListener, EntryLargerThanTheBufferIsNoSpace) {
    TestSupport::SimulatorProcess sim;
    const std::string id = std::to_string(sim.attach());
    Listener listener;
    // Two hex digits make one byte, so this is a single entry of 4005 bytes.
    sim.command({"post", id, "--hex", std::string(2 * 4005, 'a')});
    ASSERT_EQ(listener.wait(), kIOReturnSuccess);
    std::vector<Bytes> seen;
    EXPECT_EQ(listener.drain(seen), kIOReturnNoSpace);
    EXPECT_EQ(listener.drain(seen), kIOReturnNoSpace) << "the entry stays in place";
    EXPECT_TRUE(seen.empty());
}

TEST(DataQueueListener, QueueSizeAsAttached) {
    TestSupport::SimulatorProcess sim;
    sim.attach({"--queue-size", "4003"});
    Listener listener;
    // The size reported is the exact one asked for, not one rounded up to whole pages.
    EXPECT_EQ(listener.mappedSize(), 4003u);
}

TEST(DataQueueListener, DetachPostsTheStopCode) {
    TestSupport::SimulatorProcess sim;
    const std::string id = std::to_string(sim.attach());
    Listener listener;
    auto woken = waitLater(listener);
    sim.command({"detach", id});
    ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(woken.get(), kIOReturnSuccess);
    std::vector<Bytes> seen;
    listener.drain(seen);
    EXPECT_EQ(seen, (std::vector<Bytes>{code(1)}));
}

TEST(DataQueueListener, BlockedWaitEndsPromptly) {
    // Each way of ending a listener that the driver will not stop.
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*end)(TestSupport::SimulatorProcess&, Listener&);
    };
    const Case cases[] = {
        {"port destroyed",
         [](TestSupport::SimulatorProcess&, Listener& l) {
             EXPECT_EQ(mach_port_destroy(mach_task_self(), l.port()), KERN_SUCCESS);
         }},
        {"connection closed",
         [](TestSupport::SimulatorProcess&, Listener& l) { l.closeConnection(); }},
        {"simulator lost", [](TestSupport::SimulatorProcess& sim, Listener&) { sim.kill(); }},
    };
    for (const Case& c : cases) {
        // Counted before the simulator and the listener exist and compared after both are gone, so
        // a name leaked by any of the three endings shows up.
        const size_t namesBefore = PlatformMachLivePortNameCount();
        {
            TestSupport::SimulatorProcess sim;
            sim.attach();
            Listener listener;
            auto woken = waitLater(listener);
            // Proves the wait is really blocked, so that the ending interrupts it rather than
            // coming before it.
            EXPECT_EQ(woken.wait_for(50ms), std::future_status::timeout) << c.what;
            c.end(sim, listener);
            ASSERT_EQ(woken.wait_for(5s), std::future_status::ready) << c.what;
            EXPECT_NE(woken.get(), kIOReturnSuccess) << c.what;
            // This wait runs on the test's own thread, so it has to fail without blocking or the
            // test would hang.
            EXPECT_NE(listener.wait(), kIOReturnSuccess) << c.what << ": and again, at once";
        }
        EXPECT_EQ(PlatformMachLivePortNameCount(), namesBefore) << c.what << ": names left behind";
    }
}
