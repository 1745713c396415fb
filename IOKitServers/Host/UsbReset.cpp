#include "UsbReset.h"

#include <IOKit/IOReturn.h>
#include <System/FileDescriptor.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>

namespace IOKitServer {

namespace {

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

constexpr auto kAuthorizePause = std::chrono::milliseconds(100);

} // namespace

int UsbReset::writeAttribute(const std::string& path, const char* value) {
    Platform::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    return Platform::WriteAll(fd.get(), value, 1) ? 0 : errno;
}

int UsbReset::resetThroughUsbfs(const std::string& devnode) {
    if (devnode.empty()) {
        return ENOENT;
    }
    Platform::FileDescriptor fd(::open(devnode.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    return ::ioctl(fd.get(), USBDEVFS_RESET, 0) == 0 ? 0 : errno;
}

int UsbReset::reauthorize(const std::string& syspath, const AttributeWriter& write) {
    const std::string path = syspath + "/authorized";
    if (const int error = write(path, "0"); error != 0) {
        return error;
    }
    // Off, the device is off the bus until the kernel takes it back in: a refusal (a
    // resume that failed, a signal) is tried again rather than left so.
    int error = 0;
    for (int attempt = 0; attempt < kAuthorizeTries; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kAuthorizePause);
        }
        error = write(path, "1");
        if (error == 0 || error == ENODEV || error == ENOENT) {
            return error;
        }
    }
    syslog(LOG_ERR, "%s: left off the bus, the kernel refused to authorize it again: %s",
           syspath.c_str(), std::strerror(error));
    return error;
}

int32_t UsbReset::reset(const std::string& devnode, const std::string& syspath, bool mayReauthorize,
                        const AttributeWriter& write) {
    const int error = resetThroughUsbfs(devnode);
    if (error == 0) {
        return kIOReturnSuccess;
    }
    // A device gone already cannot be brought back by its attribute either.
    if (error == ENODEV || !mayReauthorize) {
        return statusOf(error);
    }
    return statusOf(reauthorize(syspath, write));
}

} // namespace IOKitServer
