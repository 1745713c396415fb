#pragma once

// Makes a USB device leave the bus and come back: a port reset through its usbfs node
// (USBDEVFS_RESET), or, when the node refuses, the kernel's `authorized` attribute
// turned off and on again, which drops and re-probes its configuration.

#include <cstdint>
#include <string>

namespace IOKitSim {

class UsbReset {
public:
    // An IOReturn: success, or why neither way worked. The attribute takes the device's
    // whole configuration down, and a hub's or root hub's takes every device behind it:
    // it is tried only when `mayReauthorize` (a Velto itself, asked by root).
    static int32_t reset(const std::string& devnode, const std::string& syspath,
                         bool mayReauthorize);

private:
    static int resetThroughUsbfs(const std::string& devnode);
    static int reauthorize(const std::string& syspath);
};

} // namespace IOKitSim
