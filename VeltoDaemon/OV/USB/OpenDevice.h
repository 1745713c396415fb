#pragma once

#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"

#include <IOKit/usb/IOUSBLib.h>

namespace OV::USB {

// Holds a USB device open for this process; closes it when it goes, unless its service
// has gone first.
class OpenDevice {
public:
    // Throws the open's final result as an `int`.
    OpenDevice(unsigned int service, IOUSBDeviceStruct187** device,
               MessageCenter<IOServiceGoneDeadMessage>& center);
    virtual ~OpenDevice();

    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;

    // USBDeviceOpen, retried while another client holds the device.
    static IOReturn Open(IOUSBDeviceStruct187** device);

private:
    IOUSBDeviceStruct187** device;
    IOServiceGoneDeadMessageRecipient deviceService;
};

} // namespace OV::USB
