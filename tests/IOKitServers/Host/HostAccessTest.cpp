// iokit-host run by root against an ordinary user: the Velto's user client serves only a
// user who could open the card's control node for reading and writing (its mode, its
// ACL), and no user resets or holds a USB device; listing stays open. And a Velto that
// arrives while the server is short of descriptors is looked at again once it has some.

#include "HostBusWorld.h"
#include "ScratchUser.h"
#include "UsbDeviceProbe.h"

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace {

using TestSupport::HostBusWorld;
using TestSupport::ScratchUser;

// What the user's client gets (run as the user): 0 when the user client opened and
// answered, 1 when it was refused as not privileged, 2 otherwise.
int UseTheUserClient() {
    const io_service_t service =
        IOServiceGetMatchingService(0, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"));
    io_connect_t connection = 0;
    if (service == 0) {
        return 2;
    }
    const kern_return_t opened = IOServiceOpen(service, mach_task_self(), 0, &connection);
    if (opened == kIOReturnNotPrivileged) {
        return 1;
    }
    const uint64_t in[1] = {1004};
    uint64_t out[1] = {};
    uint32_t outCount = 1;
    return opened == kIOReturnSuccess && IOConnectCallScalarMethod(connection, 2, in, 1, out,
                                                                   &outCount) == kIOReturnSuccess
               ? 0
               : 2;
}

// 0 when the first USB device (the root hub, whose reset would take every device below
// it) is listed and both its open and its re-enumeration are refused as not privileged.
int HoldOrResetTheDevice() {
    return TestSupport::OpenAndReenumerate(
        IOServiceGetMatchingService(0, IOServiceMatching("IOUSBDevice")), kIOReturnNotPrivileged,
        kIOReturnNotPrivileged);
}

// The access ACL of a seat's node: the owner rw, `user` rw, nobody else.
std::vector<uint8_t> SeatAcl(uid_t user) {
    std::vector<uint8_t> stored = {2, 0, 0, 0};
    auto add = [&](uint16_t tag, uint16_t permissions, uint32_t id) {
        uint8_t entry[8];
        std::memcpy(entry, &tag, 2);
        std::memcpy(entry + 2, &permissions, 2);
        std::memcpy(entry + 4, &id, 4);
        stored.insert(stored.end(), entry, entry + 8);
    };
    add(0x01, 6, 0xFFFFFFFF);
    add(0x02, 6, user);
    add(0x04, 0, 0xFFFFFFFF);
    add(0x10, 6, 0xFFFFFFFF);
    add(0x20, 0, 0xFFFFFFFF);
    return stored;
}

TEST(HostAccess, TheUserClientFollowsTheControlNodesRightsAndTheDeviceStaysRoots) {
    ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    HostBusWorld bus;
    bus.plug("snd-usb-audio");
    ASSERT_TRUE(bus.startHost());
    std::filesystem::permissions(std::filesystem::path(bus.socketPath()).parent_path(),
                                 std::filesystem::perms(0755));
    const std::string node = bus.bed().rootDir() + bus.device.controlNode();
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0) << node;

    EXPECT_EQ(user.run(HoldOrResetTheDevice), 0);
    EXPECT_EQ(bus.usbfs().resets(), 0u);
    EXPECT_EQ(user.run(UseTheUserClient), 1) << "a node only root may open";
    ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
    EXPECT_EQ(user.run(UseTheUserClient), 0) << "a node anyone may open";
    ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
    const std::vector<uint8_t> acl = SeatAcl(user.uid());
    if (::setxattr(node.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0) {
        EXPECT_EQ(user.run(UseTheUserClient), 0) << "the seat's ACL for the user";
    }
    EXPECT_TRUE(bus.stopHost()) << bus.host().errorOutput();
}

} // namespace

namespace {

size_t OpenDescriptors(pid_t pid) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// `devices` over a connection already made (a new one would need a descriptor).
std::string Devices(IOKitServer::ServerChannel& channel) {
    return TestSupport::HostBusWorld::devices(channel);
}

// A Velto that arrives while the server has no descriptor to spare cannot be read from
// sysfs; it is read again, and comes with its card, once descriptors are free. (A card's
// own open short of descriptors is not tried here: the bed's node emulation needs a
// descriptor of its own and ends the process without one.)
TEST(HostDescriptors, AVeltoThatArrivesWithoutDescriptorsToSpareComesOnceThereAreSome) {
    HostBusWorld bus;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlimit limited{96, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    const bool started = bus.startHost();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    ASSERT_TRUE(started) << bus.host().errorOutput();
    IOKitServer::ServerChannel channel;
    const auto connected = channel.connect(bus.socketPath());
    ASSERT_TRUE(connected) << connected.error().message();

    // Root's idle connections take every descriptor left.
    const pid_t host = bus.host().pid();
    std::vector<Platform::FileDescriptor> held;
    for (size_t open = OpenDescriptors(host); open < limited.rlim_cur;) {
        Platform::FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, bus.socketPath().c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        held.push_back(std::move(fd));
        // Until the server has taken it.
        ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors(host) > open; }));
        open = OpenDescriptors(host);
    }
    bus.plug("snd-usb-audio");
    ASSERT_TRUE(WaitUntil([&] {
        return bus.host().errorOutput().find("too few descriptors left") != std::string::npos;
    })) << bus.host().errorOutput();
    EXPECT_EQ(Devices(channel).find("velto 1"), std::string::npos) << Devices(channel);

    held.clear();
    EXPECT_TRUE(WaitUntil([&] {
        const std::string devices = Devices(channel);
        return devices.find("velto 1") != std::string::npos &&
               devices.find(" record ") != std::string::npos;
    })) << Devices(channel);
    EXPECT_TRUE(bus.stopHost()) << bus.host().errorOutput();
}

} // namespace
