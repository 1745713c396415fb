// The data-queue listener: which entries end it, what it does with a queue it cannot
// use, and that ending it from outside is prompt and leaves nothing behind.

#include "DeviceTestFixture.h"
#include "ProcessResources.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Counts the listeners that have ended and keeps the last one's result.
struct ListenerLog {
    std::mutex mutex;
    std::condition_variable changed;
    int ended = 0;
    IOReturn lastResult = 0;
    pid_t lastThread = 0; // the kernel's id of the last listener thread that ended
};
ListenerLog gLog;

void* RecordingListener(void* object) {
    void* result = ListenForData(object);
    std::lock_guard lock(gLog.mutex);
    ++gLog.ended;
    gLog.lastThread = static_cast<pid_t>(::syscall(SYS_gettid));
    gLog.lastResult = static_cast<IOReturn>(reinterpret_cast<intptr_t>(result));
    gLog.changed.notify_all();
    return result;
}

class DataListenerTest : public DeviceTestFixture {
protected:
    void SetUp() override {
        DeviceTestFixture::SetUp();
        fPrefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
        fClient = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
        std::lock_guard lock(gLog.mutex);
        gLog.ended = 0;
    }
    void TearDown() override {
        fClient->Disconnect();
        DeviceTestFixture::TearDown();
    }
    // Connects with the listener. The driver notifies only when its queue turns non-empty,
    // so an entry posted before the listener has registered its port would never wake it:
    // with `untilMapped`, this waits until the queue is mapped, which comes after the
    // registration.
    void Listen(const std::string& device, bool untilMapped = true) {
        fDevice = device;
        size_t shared = ProcessResources::Now().sharedMappings;
        ASSERT_EQ(fClient->Connect(kOrvaneUserClientClassName, RecordingListener),
                  kIOReturnSuccess);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (untilMapped && ProcessResources::Now().sharedMappings == shared) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the queue was never mapped";
            std::this_thread::sleep_for(1ms);
        }
    }
    // Whether `count` listeners have ended within `timeout`.
    static bool Ended(int count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(gLog.mutex);
        return gLog.changed.wait_for(lock, timeout, [&] { return gLog.ended >= count; });
    }
    static int EndedCount() {
        std::lock_guard lock(gLog.mutex);
        return gLog.ended;
    }
    static IOReturn LastResult() {
        std::lock_guard lock(gLog.mutex);
        return gLog.lastResult;
    }

    std::string fDevice;
    Retained<OrvaneUsbVeltoPreferences> fPrefs;
    Retained<OrvaneUsbVeltoUserClient> fClient;
};

TEST_F(DataListenerTest, StopsOnlyOnAnEntryOfAtLeastFourBytesHoldingOne) {
    struct Case {
        std::vector<std::string> post;
        bool stops;
    };
    const Case cases[] = {
        {{"--hex", "01000000"}, true},
        {{"--hex", "0100000099"}, true},
        {{"7", "1"}, true}, // the code after another entry of the same wake-up
        {{"--hex", "010000"}, false},
        {{"--hex", ""}, false},
        {{"--hex", "02000000"}, false},
        {{"--hex", "00000001"}, false},
        {{"--hex", std::string(2 * 4005, 'a')}, true}, // larger than the listener's buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.post.back().substr(0, 16));
        ProcessResources before = ProcessResources::Now();
        std::string device = Attach();
        Listen(device);
        std::vector<std::string> post = {"post", device};
        post.insert(post.end(), c.post.begin(), c.post.end());
        int endedBefore = EndedCount();
        Sim(post);
        if (c.stops) {
            EXPECT_TRUE(Ended(endedBefore + 1));
            EXPECT_EQ(LastResult(), kIOReturnSuccess);
        } else {
            EXPECT_FALSE(Ended(endedBefore + 1, 150ms));
            Sim({"post", device, "1"});
            EXPECT_TRUE(Ended(endedBefore + 1)) << "still listening after the entry";
        }
        fClient->Disconnect();
        Sim({"detach", device});
        EXPECT_EQ(ProcessResources::Now().portNames, before.portNames);
    }
}

TEST_F(DataListenerTest, QueueOneByteShortIsGivenBackWithoutWaiting) {
    std::string device = Attach({"--queue-size", "4003"});
    ProcessResources before = ProcessResources::Now();
    Listen(device, false);
    EXPECT_TRUE(Ended(1));
    EXPECT_EQ(LastResult(), kIOReturnSuccess);
    // Only the connection's own name is left, and the queue is no longer mapped.
    EXPECT_EQ(PlatformMachLivePortNameCount(), before.portNames + 1);
    EXPECT_EQ(ProcessResources::Now().sharedMappings, before.sharedMappings);
    size_t names = before.portNames;
    fClient->Disconnect();
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
}

TEST_F(DataListenerTest, QueueOfExactlyTheLeastSizeIsListenedTo) {
    Listen(Attach({"--queue-size", "4004"}));
    EXPECT_FALSE(Ended(1, 150ms));
    Sim({"post", fDevice, "1"});
    EXPECT_TRUE(Ended(1));
}

TEST_F(DataListenerTest, QueueThatCannotBeSetUpEndsTheListenerAtOnce) {
    for (const char* fault : {"map-memory:1", "set-notification-port:1"}) {
        SCOPED_TRACE(fault);
        size_t names = PlatformMachLivePortNameCount();
        std::string device = Attach({"--fault", fault});
        int endedBefore = EndedCount();
        Listen(device, false);
        EXPECT_TRUE(Ended(endedBefore + 1));
        EXPECT_NE(LastResult(), kIOReturnSuccess);
        fClient->Disconnect();
        EXPECT_EQ(PlatformMachLivePortNameCount(), names);
        Sim({"detach", device});
    }
}

TEST_F(DataListenerTest, WithoutObjectTheListenerAllocatesNothing) {
    size_t names = PlatformMachLivePortNameCount();
    EXPECT_EQ(static_cast<IOReturn>(reinterpret_cast<intptr_t>(ListenForData(nullptr))),
              kIOReturnBadArgument);
    EXPECT_EQ(PlatformMachLivePortNameCount(), names);
}

TEST_F(DataListenerTest, DisconnectEndsAListenerThatHasNothingToRead) {
    Listen(Attach());
    // Wait until the listener is certainly in its wait.
    EXPECT_FALSE(Ended(1, 100ms));
    ProcessResources connected = ProcessResources::Now();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fClient->Disconnect(), kIOReturnSuccess);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(Ended(1, 0ms));
    ProcessResources disconnected = ProcessResources::Now();
    EXPECT_LT(disconnected.portNames, connected.portNames);
    EXPECT_LT(disconnected.sharedMappings, connected.sharedMappings) << "the queue was unmapped";
    // The driver's use was closed after the listener had gone.
    std::vector<DriverCall> calls = Calls(fDevice);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().selector, kOrvaneSelectorClose);
    EXPECT_EQ(Device(fDevice).connections, 0);
}

TEST_F(DataListenerTest, ReleasedObjectEndsItsListenerFirst) {
    // The owner should disconnect first; an object that goes without it must still not
    // leave a listener running on freed memory. Its connection stays open, as before.
    Listen(Attach());
    fClient.reset();
    ASSERT_TRUE(Ended(1, 0ms));
    // The listener was joined, not left behind: its thread is gone from the process (the
    // kernel may list a joined thread for a moment longer). Other threads of the test's
    // own machinery may come and go, so the listener's own id is what is checked.
    pid_t listener;
    {
        std::lock_guard lock(gLog.mutex);
        listener = gLog.lastThread;
    }
    const std::string task = "/proc/self/task/" + std::to_string(listener);
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (::access(task.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_NE(::access(task.c_str(), F_OK), 0) << "the listener thread is still running";
    EXPECT_EQ(Device(fDevice).connections, 1);
    fClient = OrvaneUsbVeltoUserClient::initWithPreferences(fPrefs.get());
}

TEST_F(DataListenerTest, DepartingDeviceEndsTheListener) {
    Listen(Attach());
    Sim({"detach", fDevice});
    EXPECT_TRUE(Ended(1));
}

TEST_F(DataListenerTest, ListenerKeepsWorkingBesideCallsOnTheSameConnection) {
    Listen(Attach());
    for (int i = 0; i < 20; ++i) {
        Sim({"post", fDevice, "5", "6"});
        fPrefs->SetVolume(fClient.get(), 1, i);
        uint32_t value = 0;
        EXPECT_TRUE(fPrefs->GetProperty(fClient.get(), 1004, &value));
        EXPECT_EQ(value, static_cast<uint32_t>(i));
    }
    EXPECT_FALSE(Ended(1, 50ms));
}

TEST_F(DataListenerTest, ThousandArrivalsAndDeparturesLeaveNothingBehind) {
    // The daemon connects again on every arrival without disconnecting in between.
    auto warmUp = [&] {
        std::string device = Attach();
        Listen(device, false);
        Sim({"detach", device});
    };
    warmUp();
    ASSERT_TRUE(Ended(1));
    fClient->Disconnect();
    ProcessResources before = ProcessResources::Now();
    for (int i = 0; i < 1000; ++i) {
        warmUp();
    }
    ASSERT_TRUE(Ended(1001)) << EndedCount();
    fClient->Disconnect();
    EXPECT_EQ(ProcessResources::Now(), before);
}

} // namespace
