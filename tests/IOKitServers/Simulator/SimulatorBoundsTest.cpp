// The root simulator against an ordinary user who tries to take what the server keeps for
// its clients (notification ports, connections with data queues, matching notifications,
// the call log) or to reset and hold the Velto. Each attack runs as a scratch user in a
// child that holds what it took; meanwhile root's new client is answered within a second
// and a Velto plugged in is configured by the root daemon, as at boot.

#include "DaemonWorld.h"
#include "ScratchUser.h"
#include "UsbDeviceProbe.h"

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/protocol/ServerChannel.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Mach/mach.h>
#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace TestSupport;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A user's attack in a child: `body` takes what it can and returns how much it got, which
// the child reports and then holds until the test lets go.
class Attack {
public:
    Attack(const ScratchUser& user, const std::function<int()>& body) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return;
        }
        fChild = user.start(
            [&] {
                ::close(ready[0]);
                ::close(release[1]);
                const int taken = body();
                (void)!::write(ready[1], &taken, sizeof(taken));
                char byte;
                (void)!::read(release[0], &byte, 1);
                return 0;
            },
            4096);
        ::close(ready[1]);
        ::close(release[0]);
        fReady.reset(ready[0]);
        fRelease.reset(release[1]);
    }
    ~Attack() {
        fRelease.reset();
        if (fChild > 0) {
            ::waitpid(fChild, nullptr, 0);
        }
    }
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    // How much the attack took (-1: the child did not report).
    int taken() {
        int taken = -1;
        return ::read(fReady.get(), &taken, sizeof(taken)) == sizeof(taken) ? taken : -1;
    }

private:
    pid_t fChild = -1;
    Platform::FileDescriptor fReady;
    Platform::FileDescriptor fRelease;
};

long ResidentKilobytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kilobytes = 0;
            in >> kilobytes;
            return kilobytes;
        }
        in.ignore(4096, '\n');
    }
    return -1;
}

io_service_t FirstService(const char* className) {
    return IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching(className));
}

// --- What the user does (in the child: no test assertions) ----------------------------

int TakePorts() {
    int taken = 0;
    for (int i = 0; i < 1100 && IONotificationPortCreate(kIOMasterPortDefault) != nullptr; ++i) {
        ++taken;
    }
    return taken;
}

int TakeConnectionsWithQueues() {
    const io_service_t service = FirstService("OrvaneUsbVeltoUserClientDevice");
    int taken = 0;
    for (int i = 0; i < 1100 && service != 0; ++i) {
        io_connect_t connection = 0;
        mach_vm_address_t address = 0;
        mach_vm_size_t size = 0;
        if (IOServiceOpen(service, mach_task_self(), 0, &connection) != kIOReturnSuccess ||
            IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, 1) !=
                kIOReturnSuccess) {
            break;
        }
        ++taken;
    }
    return taken;
}

int Matching(IONotificationPortRef port, CFMutableDictionaryRef matching) {
    io_iterator_t iterator = 0;
    const kern_return_t status = IOServiceAddMatchingNotification(
        port, kIOFirstMatchNotification, matching, [](void*, io_iterator_t) {}, nullptr, &iterator);
    return status == kIOReturnSuccess ? 1 : 0;
}

// Small notifications past any bound, then big dictionaries: what is kept counts.
int TakeNotifications() {
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    if (port == nullptr) {
        return -1;
    }
    int taken = 0;
    for (int i = 0; i < 400; ++i) {
        taken += Matching(port, IOServiceMatching("IOUSBDevice"));
    }
    return taken;
}

int TakeBigDictionaries() {
    IONotificationPortRef port = IONotificationPortCreate(kIOMasterPortDefault);
    if (port == nullptr) {
        return -1;
    }
    int taken = 0;
    for (int round = 0; round < 5; ++round) {
        CFMutableDictionaryRef matching = IOServiceMatching("IOUSBDevice");
        for (int i = 0; i < 4096; ++i) {
            const std::string key = "k" + std::to_string(i);
            CFStringRef name =
                CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
            CFDictionarySetValue(matching, name, kCFBooleanTrue);
            CFRelease(name);
        }
        taken += Matching(port, matching);
    }
    return taken;
}

// 0 when the first USB device is listed and its open and re-enumeration give `open` and
// `reenumerate`; 1 when there is no plug-in for it, 2 when either status differs.
int OpenAndReenumerate(IOReturn open, IOReturn reenumerate) {
    return TestSupport::OpenAndReenumerate(FirstService("IOUSBDevice"), open, reenumerate);
}

struct AttackCase {
    const char* what;
    int (*body)();
    int atLeast; // what the user may still take
    int atMost;
};

class SimulatorBounds : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fUser.available()) {
            GTEST_SKIP() << fUser.whyUnavailable();
        }
        fWorld = std::make_unique<DaemonWorld>();
        fs::permissions(fs::path(fWorld->simulator().socketPath()).parent_path(), fs::perms(0755));
    }

    // Root's request from a new client, and how long its answer took.
    std::chrono::milliseconds rootsDevicesCommand() {
        const auto start = std::chrono::steady_clock::now();
        const auto result = fWorld->simulator().run({"devices"});
        EXPECT_EQ(result.status, 0) << result.err;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }

    // A Velto plugged in now (the one the attack used gone) gets the saved settings from a
    // daemon started now.
    void expectAVeltoPluggedInIsConfigured(uint32_t attacked) {
        fWorld->sim().detach(attacked);
        const uint32_t id = fWorld->sim().attach();
        ASSERT_TRUE(fWorld->startDaemon());
        EXPECT_TRUE(fWorld->waitForPushes(id, 1, 5s));
        EXPECT_TRUE(fWorld->stopDaemon());
    }

    ScratchUser fUser;
    std::unique_ptr<DaemonWorld> fWorld;
};

TEST_F(SimulatorBounds, WhatAUserLeavesWithTheServerIsBoundedAndRootIsServedMeanwhile) {
    const AttackCase cases[] = {
        {"notification ports, each a descriptor", TakePorts, 16, 300},
        {"connections with data queues", TakeConnectionsWithQueues, 16, 200},
        {"matching notifications", TakeNotifications, 16, 300},
        {"matching dictionaries of 4,096 entries", TakeBigDictionaries, 0, 0},
    };
    for (const AttackCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (fWorld == nullptr || HasFatalFailure()) {
            return;
        }
        fWorld->stopDaemon();
        fWorld = std::make_unique<DaemonWorld>();
        fs::permissions(fs::path(fWorld->simulator().socketPath()).parent_path(), fs::perms(0755));
        const uint32_t attacked = fWorld->sim().attach(); // the connections are opened on it
        const long before = ResidentKilobytes(fWorld->simulator().pid());
        Attack attack(fUser, c.body);
        const int taken = attack.taken();
        EXPECT_GE(taken, c.atLeast);
        EXPECT_LE(taken, c.atMost);
        EXPECT_LT(rootsDevicesCommand(), 1000ms);
        expectAVeltoPluggedInIsConfigured(attacked);
        EXPECT_LT(ResidentKilobytes(fWorld->simulator().pid()) - before, 32 * 1024);
    }
}

TEST_F(SimulatorBounds, OnlyRootResetsOrHoldsTheVeltoAndTheUsersDaemonStillReenumeratesIt) {
    const uint32_t id = fWorld->sim().attach({"--driver", "generic"});
    Attack attack(fUser, [] {
        // Listing stays open to everyone; opening and re-enumerating are refused.
        return OpenAndReenumerate(kIOReturnNotPrivileged, kIOReturnNotPrivileged);
    });
    EXPECT_EQ(attack.taken(), 0) << "1: no plug-in; 2: not refused as not privileged";
    EXPECT_EQ(fWorld->sim().device(id)["reenumerations"].integer(), 0);
    ASSERT_TRUE(fWorld->startDaemon());
    EXPECT_TRUE(DaemonWorld::waitUntil(
        [&] { return fWorld->sim().device(id)["reenumerations"].integer() >= 1; }, 5s));
    EXPECT_TRUE(fWorld->stopDaemon());
}

// The demo's and a test's own simulator, run by an ordinary user: that user is its owner
// and may do with its devices what root may with the machine's.
TEST(SimulatorOwner, AUsersOwnSimulatorLetsThatUserHoldAndResetItsDevices) {
    ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    EXPECT_EQ(user.run([] {
        SimulatorProcess sim;
        sim.attach({"--driver", "generic"});
        return OpenAndReenumerate(kIOReturnSuccess, kIOReturnSuccess);
    }),
              0);
}

// What the command line and the service's messages leave with the simulator: a bus of at
// most 256 devices, the latest 64 messages, and from a user no message past 16 KiB.
TEST_F(SimulatorBounds, TheBusAndTheServicesMessagesAreBounded) {
    const uint32_t first = fWorld->sim().attach();
    for (int i = 1; i < 256; ++i) {
        fWorld->sim().attach();
    }
    const auto full = fWorld->sim().run({"attach"});
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("256 devices already"), std::string::npos) << full.err;

    // The user first: a child made after this process has a session would use root's.
    Attack attack(fUser, [] {
        const io_service_t velto = FirstService("OrvaneUsbVeltoUserClientDevice");
        CFMutableDictionaryRef message = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (int i = 0; i < 4096; ++i) {
            const std::string key = "k" + std::to_string(i);
            CFStringRef name =
                CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8);
            CFDictionarySetValue(message, name, kCFBooleanTrue);
            CFRelease(name);
        }
        const kern_return_t status = IORegistryEntrySetCFProperties(velto, message);
        return status == kIOReturnNoResources ? 0 : (status & 0xFF) + 1;
    });
    EXPECT_EQ(attack.taken(), 0);

    const io_service_t service = FirstService("OrvaneUsbVeltoUserClientDevice");
    ASSERT_NE(service, 0u);
    for (int i = 0; i < 100; ++i) {
        CFMutableDictionaryRef message = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(message, CFSTR("m"), kCFBooleanTrue);
        EXPECT_EQ(IORegistryEntrySetCFProperties(service, message), kIOReturnSuccess);
        CFRelease(message);
    }
    // The first service matched is the first Velto's.
    EXPECT_EQ(fWorld->sim().device(first)["messages"].array().size(), 64u);
}

// A TCP socket with a long linger and unsent data, handed over as a port: its last close
// would wait the linger out.
TEST(SimulatorPorts, OnlyItsOwnKindOfSocketIsTakenAndNoneHoldsTheLoop) {
    SimulatorProcess sim;
    Platform::FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    Platform::FileDescriptor tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(tcp.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Nobody reads: fill what the peer and this end can buffer.
    const std::vector<char> chunk(65536, 'x');
    while (::send(tcp.get(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    const linger tenSeconds{1, 10};
    ASSERT_EQ(::setsockopt(tcp.get(), SOL_SOCKET, SO_LINGER, &tenSeconds, sizeof(tenSeconds)), 0);

    IOKitServer::ServerChannel channel;
    const auto connected = channel.connect(sim.socketPath());
    ASSERT_TRUE(connected) << connected.error().message();
    auto reply = channel.call(
        IOKitServer::ServerChannel::request(IOKitServer::Op::NotificationPortCreate, 0), tcp.get());
    EXPECT_EQ(reply.status, kIOReturnBadArgument);
    if (reply.status == kIOReturnSuccess) {
        const uint64_t port = reply.fields.get<uint64_t>();
        tcp.reset();
        (void)channel.call(
            IOKitServer::ServerChannel::request(IOKitServer::Op::NotificationPortDestroy, port));
    }
    tcp.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sim.run({"devices"}).status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// Calls with the largest structures the protocol takes: the log keeps a small record of
// each, and the calls command answers whole.
TEST(SimulatorCallLog, BigStructuresAreKeptInPartAndTheLogAnswersWhole) {
    SimulatorProcess sim;
    const uint32_t id = sim.attach();
    const io_service_t service = FirstService("OrvaneUsbVeltoUserClientDevice");
    ASSERT_NE(service, 0u);
    io_connect_t connection = 0;
    ASSERT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connection), kIOReturnSuccess);
    const std::vector<uint8_t> structure(IOKitServer::kMaxStructureSize, 0xAB);
    const long before = ResidentKilobytes(sim.pid());
    for (int i = 0; i < 3000; ++i) {
        size_t outSize = 0;
        (void)IOConnectCallStructMethod(connection, 99, structure.data(), structure.size(), nullptr,
                                        &outSize);
    }
    EXPECT_LT(ResidentKilobytes(sim.pid()) - before, 32 * 1024);

    const Json calls = sim.calls(id);
    ASSERT_FALSE(calls.array().empty());
    EXPECT_LT(calls.array().size(), 3000u) << "a ring of the latest calls";
    const std::string kept = calls.array().back()["structure"].string();
    EXPECT_EQ(kept.substr(0, 4), "abab");
    EXPECT_NE(kept.find("...(65536 bytes)"), std::string::npos) << kept.substr(0, 300);
    IOServiceClose(connection);
}

} // namespace
