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

TEST(IOReturnFor, AnErrnoMeansWhatItMeansWhereItFailedWhateverItsSign) {
    for (const int code : {ENODEV, -ENODEV}) {
        const Error gone = Error::fromCode(code, "gone");
        EXPECT_EQ(ioReturnFor(gone, FailedAt::DeviceControl), kIOReturnNotAttached) << code;
        EXPECT_EQ(ioReturnFor(gone, FailedAt::UsbDevice), kIOReturnNoDevice) << code;
    }
    EXPECT_EQ(ioReturnFor(Error::fromCode(-EACCES, "refused"), FailedAt::DeviceControl),
              kIOReturnNotPermitted);
    EXPECT_EQ(ioReturnFor(Error::fromCode(EACCES, "refused"), FailedAt::UsbDevice),
              kIOReturnNotPrivileged);
    // A failure that carries no errno, or one of no particular meaning, is still one.
    for (const int code : {0, EIO}) {
        EXPECT_EQ(ioReturnFor(Error::fromCode(code, "failed"), FailedAt::DeviceControl),
                  kIOReturnIOError);
        EXPECT_EQ(ioReturnFor(Error::fromCode(code, "failed"), FailedAt::UsbDevice),
                  kIOReturnNotResponding);
    }
    EXPECT_EQ(ioReturnFor(Platform::ErrorOr<void>(), FailedAt::UsbDevice), kIOReturnSuccess);
}

} // namespace
