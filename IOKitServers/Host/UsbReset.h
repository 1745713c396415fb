#pragma once

// Makes a USB device leave the bus and come back: a port reset through its usbfs node
// (USBDEVFS_RESET), or, when the node refuses, the kernel's `authorized` attribute
// turned off and on again, which drops and re-probes its configuration. Either may take
// the kernel seconds: the server runs it off its own thread (UsbResetJob).

#include <System/ErrorOr.h>

#include <functional>
#include <string>

namespace IOKitServer {

class UsbReset {
public:
    // Writes `value` to the attribute file at `path`.
    using AttributeWriter =
        std::function<Platform::ErrorOr<void>(const std::string& path, const char* value)>;

    // Why neither way worked, when neither did: the usbfs node's error, or the
    // attribute's once it was tried (ENODEV or ENOENT: the device has gone). The
    // attribute takes the device's whole configuration down, and a hub's or root hub's
    // takes every device behind it: it is tried only when `mayReauthorize` (a Velto
    // itself, asked by root). `write` is for tests.
    static Platform::ErrorOr<void> reset(const std::string& devnode, const std::string& syspath,
                                         bool mayReauthorize,
                                         const AttributeWriter& write = writeAttribute);

    static constexpr int kAuthorizeTries = 3;

private:
    static Platform::ErrorOr<void> writeAttribute(const std::string& path, const char* value);
    static Platform::ErrorOr<void> resetThroughUsbfs(const std::string& devnode);
    static Platform::ErrorOr<void> reauthorize(const std::string& syspath,
                                               const AttributeWriter& write);
};

} // namespace IOKitServer
