/*
 * Resets a USB device through its usbfs node and, where the caller allows it, falls back on
 * switching its `authorized` attribute off and on. Errors come back to the caller as they are, and
 * the second way's result replaces the first's. The calls block, sleeping between tries, and keep
 * no state of their own.
 */
#include "UsbReset.h"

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

constexpr auto kAuthorizePause = std::chrono::milliseconds(100);

bool isGone(const Platform::Error& error) {
    return error.code() == ENODEV || error.code() == ENOENT;
}

} // namespace

Platform::ErrorOr<void> UsbReset::writeAttribute(const std::string& path, const char* value) {
    Platform::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return Platform::Error::fromErrno("cannot open " + path);
    }
    // Writes exactly one byte, so `value` has to be a single character such as "0" or "1".
    if (!Platform::WriteAll(fd.get(), value, 1)) {
        return Platform::Error::fromErrno("cannot write " + path);
    }
    return {};
}

Platform::ErrorOr<void> UsbReset::resetThroughUsbfs(const std::string& devnode) {
    if (devnode.empty()) {
        return Platform::Error::fromCode(ENOENT, "no usbfs node");
    }
    Platform::FileDescriptor fd(::open(devnode.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        return Platform::Error::fromErrno("cannot open " + devnode);
    }
    if (::ioctl(fd.get(), USBDEVFS_RESET, 0) != 0) {
        return Platform::Error::fromErrno("cannot reset " + devnode);
    }
    return {};
}

Platform::ErrorOr<void> UsbReset::reauthorize(const std::string& syspath,
                                              const AttributeWriter& write) {
    const std::string path = syspath + "/authorized";
    // A refusal here returns at once, with no attempt to write "1".
    TRY(write(path, "0"));
    // Off, the device is off the bus until the kernel takes it back in: a refusal (a
    // resume that failed, a signal) is tried again rather than left so.
    Platform::ErrorOr<void> result;
    // Three tries with a pause before the second and third, so 200 ms of sleep at most. A device
    // that has gone ends them early, since waiting cannot bring it back.
    for (int attempt = 0; attempt < kAuthorizeTries; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(kAuthorizePause);
        }
        result = write(path, "1");
        if (!result.isError() || isGone(result.error())) {
            return result;
        }
    }
    syslog(LOG_ERR, "%s: left off the bus, the kernel refused to authorize it again: %s",
           syspath.c_str(), std::strerror(result.error().code()));
    return result;
}

Platform::ErrorOr<void> UsbReset::reset(const std::string& devnode, const std::string& syspath,
                                        bool mayReauthorize, const AttributeWriter& write) {
    // An empty `devnode` fails with ENOENT, not ENODEV, so a device without a usbfs node still
    // gets the attribute tried when `mayReauthorize` is set.
    auto usbfs = resetThroughUsbfs(devnode);
    // A device gone already cannot be brought back by its attribute either.
    if (!usbfs.isError() || usbfs.error().code() == ENODEV || !mayReauthorize) {
        return usbfs;
    }
    return reauthorize(syspath, write);
}

} // namespace IOKitServer
