#pragma once

// What udev shows of one USB device at one moment: its identity, where it sits on the
// bus, how far the kernel has got with binding drivers to its interfaces, and the ALSA
// card the USB audio driver made for it.

#include <cstdint>
#include <string>

namespace IOKitServer {

struct UsbDeviceState {
    std::string syspath;
    std::string devnode; // its usbfs node, /dev/bus/usb/BBB/DDD
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t bcdDevice = 0;
    uint32_t locationID = 0;
    std::string productName;
    std::string vendorName;
    int interfaceCount = 0;  // bNumInterfaces of the active configuration
    int boundInterfaces = 0; // interfaces that have a driver now
    std::string driver;      // the first interface driver, "snd-usb-audio" for audio
    bool heldByAudioDriver = false;
    int card = -1; // the ALSA card whose control node exists, or -1

    // The kernel has finished probing: every interface is bound and, when the USB audio
    // driver holds the device, its card's control node is there.
    bool isProbed() const {
        return interfaceCount > 0 && boundInterfaces >= interfaceCount &&
               (!heldByAudioDriver || card >= 0);
    }
    bool operator==(const UsbDeviceState&) const = default;
};

} // namespace IOKitServer
