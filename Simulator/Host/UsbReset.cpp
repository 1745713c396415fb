/*
 * Asks the kernel to reset a USB device, first with an ioctl on its device node and then, where
 * the caller allows it, by writing to its sysfs attribute. The helpers pass errno values around,
 * with 0 for success, and reset turns the last one obtained into an IOReturn.
 */
#include "UsbReset.h"

#include <IOKit/IOReturn.h>
#include <System/FileDescriptor.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace IOKitSim {

namespace {

// Several errno values share one IOReturn, so the exact cause is lost here; for example ENODEV and
// ENOENT both become kIOReturnNoDevice.
int32_t statusOf(int error) {
    switch (error) {
    case 0:
        return kIOReturnSuccess;
    case ENODEV:
    case ENOENT:
        return kIOReturnNoDevice;
    case EACCES:
    case EPERM:
        return kIOReturnNotPrivileged;
    case EBUSY:
        return kIOReturnBusy;
    default:
        return kIOReturnNotResponding;
    }
}

// Writes just the first character of value, so a longer string would be cut to one byte.
int writeAttribute(const std::string& path, const char* value) {
    Platform::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    return Platform::WriteAll(fd.get(), value, 1) ? 0 : errno;
}

} // namespace

int UsbReset::resetThroughUsbfs(const std::string& devnode) {
    // An empty node path counts as ENOENT, which still lets reset go on to the attribute.
    if (devnode.empty()) {
        return ENOENT;
    }
    Platform::FileDescriptor fd(::open(devnode.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    return ::ioctl(fd.get(), USBDEVFS_RESET, 0) == 0 ? 0 : errno;
}

int UsbReset::reauthorize(const std::string& syspath) {
    const std::string path = syspath + "/authorized";
    if (const int error = writeAttribute(path, "0"); error != 0) {
        return error;
    }
    return writeAttribute(path, "1");
}

int32_t UsbReset::reset(const std::string& devnode, const std::string& syspath,
                        bool mayReauthorize) {
    const int error = resetThroughUsbfs(devnode);
    if (error == 0) {
        return kIOReturnSuccess;
    }
    // A device gone already cannot be brought back by its attribute either.
    if (error == ENODEV || !mayReauthorize) {
        return statusOf(error);
    }
    return statusOf(reauthorize(syspath));
}

} // namespace IOKitSim
