#include "IOReturnFor.h"

#include <IOKit/IOReturn.h>

#include <cerrno>

namespace IOKitServer {

namespace {

struct Meaning {
    int code;
    int32_t deviceControl;
    int32_t usbDevice;
};

constexpr Meaning kMeanings[] = {
    {ENODEV, kIOReturnNotAttached, kIOReturnNoDevice},
    {ENXIO, kIOReturnNotAttached, kIOReturnNotResponding},
    {ENOENT, kIOReturnIOError, kIOReturnNoDevice},
    {EINVAL, kIOReturnBadArgument, kIOReturnNotResponding},
    {ERANGE, kIOReturnBadArgument, kIOReturnNotResponding},
    {EPERM, kIOReturnNotPermitted, kIOReturnNotPrivileged},
    {EACCES, kIOReturnNotPermitted, kIOReturnNotPrivileged},
    {EBUSY, kIOReturnBusy, kIOReturnBusy},
};
// Anything else, and an error that carries no errno: the device did not do what it was
// asked.
constexpr Meaning kOtherwise = {-1, kIOReturnIOError, kIOReturnNotResponding};

} // namespace

int32_t ioReturnFor(const Platform::Error& error, FailedAt where) {
    const Meaning* meaning = &kOtherwise;
    for (const Meaning& row : kMeanings) {
        if (row.code == error.code()) {
            meaning = &row;
            break;
        }
    }
    return where == FailedAt::DeviceControl ? meaning->deviceControl : meaning->usbDevice;
}

} // namespace IOKitServer
