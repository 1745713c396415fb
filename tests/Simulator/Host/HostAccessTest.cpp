// iokit-host run by root against an ordinary user: the Velto's user client serves only a
// user who could open the card's control node for reading and writing (its mode, its
// ACL), and no user resets or holds a USB device; listing stays open.

#include "HostBusWorld.h"
#include "ScratchUser.h"

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstring>
#include <filesystem>
#include <string>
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

// 0 when the USB device is listed and both its open and its re-enumeration are refused as
// not privileged.
int HoldOrResetTheDevice() {
    const io_service_t service = IOServiceGetMatchingService(0, IOServiceMatching("IOUSBDevice"));
    IOCFPlugInInterface** plugin = nullptr;
    IOUSBDeviceInterface187** device = nullptr;
    SInt32 score = 0;
    if (service == 0 ||
        IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID,
                                          kIOCFPlugInInterfaceID, &plugin,
                                          &score) != kIOReturnSuccess ||
        (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187),
                                  reinterpret_cast<LPVOID*>(&device)) != S_OK) {
        return 2;
    }
    return (*device)->USBDeviceOpen(device) == kIOReturnNotPrivileged &&
                   (*device)->USBDeviceReEnumerate(device, 0) == kIOReturnNotPrivileged
               ? 0
               : 1;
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
