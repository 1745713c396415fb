#pragma once

// A umockdev test bed for one test: sysfs devices with their udev properties, uevents,
// and device nodes answered by ioctl handlers. The bed works only in a process under
// umockdev's preload (PreloadedMain.cpp restarts a test so); the programs the test starts
// inherit the preload and the bed's UMOCKDEV_DIR, and so see the bed's devices.
//
//     TestSupport::UmockdevTestbed bed;
//     bed.add(TestSupport::VeltoSysfs::device(...));   // umockdev-record's text format
//     bed.attachIoctl("/dev/snd/controlC0", card.handler());
//     bed.uevent("/sys/devices/...", "add");

#include <umockdev.h>

#include <string>
#include <vector>

namespace TestSupport {

class UmockdevTestbed {
public:
    UmockdevTestbed();
    ~UmockdevTestbed();
    UmockdevTestbed(const UmockdevTestbed&) = delete;
    UmockdevTestbed& operator=(const UmockdevTestbed&) = delete;

    std::string rootDir() const { return fRoot; }
    // Adds the devices of a description (throws on a parse error); no uevent.
    void add(const std::string& description);
    // Removes the device and its children; a child with a node must go first, on its
    // own (umockdev 0.17 keeps a removed child's node).
    void remove(const std::string& syspath);
    // A node file that outlived its device.
    void removeNode(const std::string& devnode);
    void uevent(const std::string& syspath, const std::string& action);
    void setAttribute(const std::string& syspath, const std::string& name,
                      const std::string& value);
    void setLink(const std::string& syspath, const std::string& name, const std::string& target);
    void attachIoctl(const std::string& devnode, UMockdevIoctlBase* handler);
    void detachIoctl(const std::string& devnode);
    // The master side of the pseudo-terminal that umockdev made for a device node (owned
    // by umockdev); -1 when it made none.
    int deviceDescriptor(const std::string& devnode);

private:
    UMockdevTestbed* fBed;
    std::string fRoot;
};

} // namespace TestSupport
