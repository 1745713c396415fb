/*
 * Turns the public fields into text records for a USB audio device in a mocked sysfs. syspath()
 * feeds interfacePath(), which feeds cardPath(), and the record methods embed those paths.
 * Everything is computed anew on each call, so changing a field between calls yields records that
 * disagree.
 */
#include "UsbAudioSysfs.h"

#include "SysfsText.h"

namespace TestSupport {

using SysfsText::hex4;
using SysfsText::three;

std::string UsbAudioSysfs::syspath() const {
    return parent + "/" + std::to_string(bus) + "-" + ports;
}

std::string UsbAudioSysfs::interfacePath(int number) const {
    return syspath() + "/" + std::to_string(bus) + "-" + ports + ":1." + std::to_string(number);
}

std::string UsbAudioSysfs::cardPath() const {
    return interfacePath(0) + "/sound/card" + std::to_string(cardNumber);
}

std::string UsbAudioSysfs::usbNode() const {
    return "/dev/bus/usb/" + three(bus) + "/" + three(devnum);
}

std::string UsbAudioSysfs::controlNode() const {
    return "/dev/snd/controlC" + std::to_string(cardNumber);
}

std::string UsbAudioSysfs::device() const {
    // Dropping the 5 characters of "/dev/" leaves bus/usb/001/002, since N: takes a name relative
    // to /dev.
    const std::string node = usbNode().substr(5);
    // P: takes a path without the sysfs mount point: substr(4) cuts "/sys" but keeps the next
    // slash, so `parent` must start with "/sys/".
    return "P: " + syspath().substr(4) + "\n" + "N: " + node + "\n" + "E: DEVNAME=/dev/" + node +
           "\n" + "E: DEVTYPE=usb_device\n" + "E: SUBSYSTEM=usb\n" + "E: DRIVER=usb\n" +
           "E: PRODUCT=" + std::to_string(vendor) + "/" + std::to_string(product) + "/" +
           std::to_string(bcdDevice) + "\n" + "E: BUSNUM=" + three(bus) + "\n" +
           "E: DEVNUM=" + three(devnum) + "\n" + "A: idVendor=" + hex4(vendor) + "\n" +
           "A: idProduct=" + hex4(product) + "\n" + "A: bcdDevice=" + hex4(bcdDevice) + "\n" +
           "A: busnum=" + std::to_string(bus) + "\n" + "A: devnum=" + std::to_string(devnum) +
           "\n" + "A: devpath=" + ports + "\n" + "A: bNumInterfaces= 2\n" + "A: authorized=1\n" +
           "A: product=Velto\n" + "A: manufacturer=Orvane\n" + "\n";
}

std::string UsbAudioSysfs::interfaces(const std::string& driver) const {
    std::string text;
    for (int number = 0; number < 2; ++number) {
        // Interface 0 gets subclass 01 (control) and interface 1 gets 02 (streaming). The literal
        // leading zero relies on one-digit numbers.
        text += "P: " + interfacePath(number).substr(4) + "\n" + "E: DEVTYPE=usb_interface\n" +
                "E: SUBSYSTEM=usb\n" + "A: bInterfaceClass=01\n" + "A: bInterfaceSubClass=0" +
                std::to_string(number + 1) + "\n" + "A: bInterfaceNumber=0" +
                std::to_string(number) + "\n";
        if (!driver.empty()) {
            // With the default parent, six steps up from usb1/1-2/1-2:1.0 reach /sys.
            text += "E: DRIVER=" + driver + "\n" + "L: driver=../../../../../../bus/usb/drivers/" +
                    driver + "\n";
        }
        // The blank line ends the record, keeping the next interface separate.
        text += "\n";
    }
    return text;
}

std::string UsbAudioSysfs::soundCard() const {
    const std::string number = std::to_string(cardNumber);
    return "P: " + cardPath().substr(4) + "\n" + "E: SUBSYSTEM=sound\n" + "A: number=" + number +
           "\n" + "A: id=Velto\n\n" + "P: " + cardPath().substr(4) + "/controlC" + number + "\n" +
           "N: snd/controlC" + number + "\n" + "E: DEVNAME=/dev/snd/controlC" + number + "\n" +
           "E: SUBSYSTEM=sound\n\n";
}

} // namespace TestSupport
