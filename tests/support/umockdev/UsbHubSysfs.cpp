/*
 * Describes a USB hub as text records and derives the hubs below it. An empty `ports` marks the
 * root hub and switches the naming in the path and record methods. Chained hubOnPort() calls nest
 * each hub's folder inside the one above.
 */
#include "UsbHubSysfs.h"

#include "SysfsText.h"

namespace TestSupport {

using SysfsText::hex4;
using SysfsText::three;

// From the root, hubOnPort("3") gives ports "3" under …/usb1; calling hubOnPort("1") on that gives
// "3.1" under …/usb1/1-3. The caller must pick a `number` unused on this bus, because usbNode() is
// built from bus and number alone.
UsbHubSysfs UsbHubSysfs::hubOnPort(const std::string& port, int number) const {
    UsbHubSysfs hub;
    hub.bus = bus;
    hub.ports = portPath(port);
    hub.parent = syspath();
    hub.devnum = number;
    hub.vendor = 0x05e3; // an ordinary four-port hub
    hub.product = 0x0610;
    return hub;
}

std::string UsbHubSysfs::portPath(const std::string& port) const {
    // Below the root hub the port stands alone; a joined path would start with a stray dot.
    return ports.empty() ? port : ports + "." + port;
}

std::string UsbHubSysfs::syspath() const {
    const std::string name =
        ports.empty() ? "usb" + std::to_string(bus) : std::to_string(bus) + "-" + ports;
    return parent + "/" + name;
}

std::string UsbHubSysfs::usbNode() const {
    return "/dev/bus/usb/" + three(bus) + "/" + three(devnum);
}

std::string UsbHubSysfs::device() const {
    const std::string node = usbNode().substr(5);
    // The kernel names a root hub's interface after port 0.
    const std::string interface =
        syspath() + "/" + std::to_string(bus) + "-" + (ports.empty() ? "0" : ports) + ":1.0";
    // Two records, split by the blank line after the product: the hub device, then its interface.
    return "P: " + syspath().substr(4) + "\n" + "N: " + node + "\n" + "E: DEVNAME=/dev/" + node +
           "\n" + "E: DEVTYPE=usb_device\n" + "E: SUBSYSTEM=usb\n" + "E: DRIVER=usb\n" +
           "E: BUSNUM=" + three(bus) + "\n" + "E: DEVNUM=" + three(devnum) + "\n" +
           "A: idVendor=" + hex4(vendor) + "\n" + "A: idProduct=" + hex4(product) + "\n" +
           "A: bcdDevice=0107\n" + "A: bDeviceClass=09\n" + "A: busnum=" + std::to_string(bus) +
           "\n" + "A: devnum=" + std::to_string(devnum) + "\n" +
           "A: devpath=" + (ports.empty() ? "0" : ports) + "\n" + "A: bNumInterfaces= 1\n" +
           "A: authorized=1\n" +
           "A: product=" + (ports.empty() ? "xHCI Host Controller" : "USB2.0 Hub") + "\n\n" +
           "P: " + interface.substr(4) + "\n" + "E: DEVTYPE=usb_interface\n" +
           "E: SUBSYSTEM=usb\n" + "E: DRIVER=hub\n" + "A: bInterfaceClass=09\n" +
           "A: bInterfaceNumber=00\n" + "L: driver=../../../../bus/usb/drivers/hub\n\n";
}

} // namespace TestSupport
