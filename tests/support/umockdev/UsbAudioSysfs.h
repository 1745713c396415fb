#pragma once

// The sysfs description (umockdev-record's text format) of one USB audio interface as
// the kernel shows it: the USB device with its usbfs node, its audio interfaces (bound
// to a driver or not) and, once the USB audio driver has it, the sound card with its
// control node.
//
//     TestSupport::UsbAudioSysfs velto;                 // a Velto on bus 1, port 2, card 0
//     bed.add(velto.device());
//     bed.add(velto.interfaces("snd-usb-audio"));
//     bed.add(velto.soundCard());
//     bed.uevent(velto.syspath(), "add");

#include <cstdint>
#include <string>

namespace TestSupport {

class UsbAudioSysfs {
public:
    int bus = 1;
    std::string ports = "2"; // the port path below the root hub, "2" or "2.4.1"
    // The sysfs folder of the hub it hangs on: the root hub's, or another device's.
    std::string parent = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
    int devnum = 2;
    uint16_t vendor = 0x0763;
    uint16_t product = 0x2013;
    uint16_t bcdDevice = 0x0107;
    int cardNumber = 0;

    // /sys/devices/…/1-2
    std::string syspath() const;
    std::string interfacePath(int number) const;
    std::string cardPath() const;
    // /dev/bus/usb/001/002
    std::string usbNode() const;
    // /dev/snd/controlC0
    std::string controlNode() const;

    std::string device() const;
    // The audio control and streaming interfaces; `driver` empty: none bound.
    std::string interfaces(const std::string& driver) const;
    std::string soundCard() const;
};

} // namespace TestSupport
