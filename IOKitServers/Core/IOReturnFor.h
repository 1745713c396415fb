#pragma once

// Where a failure below the server's requests becomes what a client is told: the one
// conversion from a Platform::Error (an errno-like code) to an IOReturn. Only the
// places that make a request's reply call it (the request families, the Velto drivers'
// method entry points, a world's answers to the core); everything below returns ErrorOr.
//
// The same errno means another thing by what failed: ENODEV from a card's controls is
// the driver's service gone (kIOReturnNotAttached), from the USB device itself (a reset
// through usbfs or sysfs) the device gone (kIOReturnNoDevice).

#include <System/ErrorOr.h>

#include <cstdint>

namespace IOKitServer {

enum class FailedAt {
    DeviceControl, // a driver's own interface to the device: a card's ALSA controls
    UsbDevice,     // the USB device on the bus: usbfs, its sysfs attributes
};

int32_t ioReturnFor(const Platform::Error& error, FailedAt where);

// kIOReturnSuccess, or the failure's IOReturn.
template <typename T> int32_t ioReturnFor(const Platform::ErrorOr<T>& result, FailedAt where) {
    return result ? 0 : ioReturnFor(result.error(), where);
}

} // namespace IOKitServer
