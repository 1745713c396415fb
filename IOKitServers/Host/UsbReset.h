#pragma once

// Makes a USB device leave the bus and come back: a port reset through its usbfs node
// (USBDEVFS_RESET), or, when the node refuses, the kernel's `authorized` attribute
// turned off and on again, which drops and re-probes its configuration. Either may take
// the kernel seconds: the server runs it off its own thread (UsbResetJob).

#include <cstdint>
#include <functional>
#include <string>

namespace IOKitServer {

class UsbReset {
public:
    // Writes `value` to the attribute file at `path`: 0, or the errno.
    using AttributeWriter = std::function<int(const std::string& path, const char* value)>;

    // An IOReturn: success, or why neither way worked. The attribute takes the device's
    // whole configuration down, and a hub's or root hub's takes every device behind it:
    // it is tried only when `mayReauthorize` (a Velto itself, asked by root). `write` is
    // for tests.
    static int32_t reset(const std::string& devnode, const std::string& syspath,
                         bool mayReauthorize, const AttributeWriter& write = writeAttribute);

    static constexpr int kAuthorizeTries = 3;

private:
    static int writeAttribute(const std::string& path, const char* value);
    static int resetThroughUsbfs(const std::string& devnode);
    static int reauthorize(const std::string& syspath, const AttributeWriter& write);
};

} // namespace IOKitServer
