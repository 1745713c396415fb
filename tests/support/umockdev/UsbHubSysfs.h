#pragma once

// The sysfs description (umockdev-record's text format) of one USB hub as the kernel
// shows it: a root hub (…/usb1, the bus's own device) or an external hub on a port of
// another hub, each with its usbfs node and its one interface bound to the hub driver.
// Every real USB device hangs below a root hub, so a test bed has one.
//
//     TestSupport::UsbHubSysfs root;                    // bus 1's root hub
//     TestSupport::UsbHubSysfs hub = root.hubOnPort("3");
//     bed.add(root.device());
//     bed.add(hub.device());

#include <cstdint>
#include <string>

namespace TestSupport {

class UsbHubSysfs {
public:
    int bus = 1;
    std::string ports; // empty for the root hub, else its port path: "3" or "3.1"
    // The sysfs folder it hangs on: the host controller's for a root hub.
    std::string parent = "/sys/devices/pci0000:00/0000:00:14.0";
    int devnum = 1;
    uint16_t vendor = 0x1d6b; // Linux Foundation: the root hub's numbers
    uint16_t product = 0x0002;

    // A hub on one of this hub's ports: `port` is the port number below this hub.
    UsbHubSysfs hubOnPort(const std::string& port, int devnum) const;
    // The port path of a device on `port` of this hub.
    std::string portPath(const std::string& port) const;

    // /sys/devices/…/usb1 or /sys/devices/…/usb1/1-3
    std::string syspath() const;
    std::string usbNode() const;
    // The device with its hub interface (bound to "hub").
    std::string device() const;
};

} // namespace TestSupport
