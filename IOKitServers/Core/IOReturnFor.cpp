#include "IOReturnFor.h"

#include <IOKit/IOReturn.h>

#include <cerrno>
#include <utility>

namespace IOKitServer {

namespace {

// What the code means when a card's controls give it, and when the USB device does.
std::pair<int32_t, int32_t> meaningsOf(int code) {
    switch (code) {
    case ENODEV:
        return {kIOReturnNotAttached, kIOReturnNoDevice};
    case ENXIO:
        return {kIOReturnNotAttached, kIOReturnNotResponding};
    case ENOENT:
        return {kIOReturnIOError, kIOReturnNoDevice};
    case EINVAL:
    case ERANGE:
        return {kIOReturnBadArgument, kIOReturnNotResponding};
    case EPERM:
    case EACCES:
        return {kIOReturnNotPermitted, kIOReturnNotPrivileged};
    case EBUSY:
        return {kIOReturnBusy, kIOReturnBusy};
    default:
        // Anything else, and an error that carries no errno: the device did not do what
        // it was asked.
        return {kIOReturnIOError, kIOReturnNotResponding};
    }
}

} // namespace

int32_t ioReturnFor(const Platform::Error& error, FailedAt where) {
    const auto [deviceControl, usbDevice] = meaningsOf(error.code());
    return where == FailedAt::DeviceControl ? deviceControl : usbDevice;
}

} // namespace IOKitServer
