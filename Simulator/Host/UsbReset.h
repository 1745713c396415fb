#pragma once

// Makes a USB device leave the bus and come back: a port reset through its usbfs node
// (USBDEVFS_RESET), or, when the node refuses, the kernel's `authorized` attribute
// turned off and on again, which drops and re-probes its configuration.

#include <cstdint>
#include <string>

namespace IOKitSim {

class UsbReset {
public:
    // An IOReturn: success, or why neither way worked.
    static int32_t reset(const std::string& devnode, const std::string& syspath);

private:
    static int resetThroughUsbfs(const std::string& devnode);
    static int reauthorize(const std::string& syspath);
};

} // namespace IOKitSim
