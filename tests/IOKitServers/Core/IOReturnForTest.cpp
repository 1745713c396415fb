// What a client is told for a failure below: the same errno means the driver's service
// gone when a card's controls say it, the device gone when the USB device itself does.

#include "IOReturnFor.h"

#include <IOKit/IOReturn.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using IOKitServer::FailedAt;
using IOKitServer::ioReturnFor;
using Platform::Error;

TEST(IOReturnFor, EachErrnoMeansWhatItMeansWhereItFailed) {
    struct Case {
        int code;
        int32_t deviceControl;
        int32_t usbDevice;
    };
    const Case cases[] = {
        {ENODEV, kIOReturnNotAttached, kIOReturnNoDevice},
        {ENXIO, kIOReturnNotAttached, kIOReturnNotResponding},
        {ENOENT, kIOReturnIOError, kIOReturnNoDevice},
        {EINVAL, kIOReturnBadArgument, kIOReturnNotResponding},
        {ERANGE, kIOReturnBadArgument, kIOReturnNotResponding},
        {EPERM, kIOReturnNotPermitted, kIOReturnNotPrivileged},
        {EACCES, kIOReturnNotPermitted, kIOReturnNotPrivileged},
        {EBUSY, kIOReturnBusy, kIOReturnBusy},
        {EIO, kIOReturnIOError, kIOReturnNotResponding},
        {ENOMEM, kIOReturnIOError, kIOReturnNotResponding},
        // An error that carries no errno is still a failure.
        {0, kIOReturnIOError, kIOReturnNotResponding},
    };
    for (const Case& c : cases) {
        // ALSA's negative codes and the kernel's positive ones are the same failure.
        for (const int code : {c.code, -c.code}) {
            const Error error = Error::fromCode(code, "what failed");
            EXPECT_EQ(ioReturnFor(error, FailedAt::DeviceControl), c.deviceControl) << code;
            EXPECT_EQ(ioReturnFor(error, FailedAt::UsbDevice), c.usbDevice) << code;
        }
    }
    EXPECT_EQ(ioReturnFor(Platform::ErrorOr<void>(), FailedAt::UsbDevice), kIOReturnSuccess);
}

} // namespace
