#pragma once

#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"

#include <IOKit/usb/IOUSBLib.h>

namespace OV::USB {

// Holds a USB interface open for this process; closes it when it goes, unless the
// interface's service or its device's service has gone first.
class OpenInterface {
public:
    // Opens once, without retrying; throws the result of GetDevice or of the open as an `int`.
    OpenInterface(unsigned int service, IOUSBInterfaceStruct183** interface,
                  MessageCenter<IOServiceGoneDeadMessage>& center);
    virtual ~OpenInterface();

    OpenInterface(const OpenInterface&) = delete;
    OpenInterface& operator=(const OpenInterface&) = delete;

    // USBInterfaceOpen, retried while another client holds the interface.
    static IOReturn Open(IOUSBInterfaceStruct183** interface);
    // The device service that the interface belongs to.
    static unsigned int CallGetDevice(IOUSBInterfaceStruct183** interface);

private:
    IOUSBInterfaceStruct183** interface;
    IOServiceGoneDeadMessageRecipient interfaceService;
    IOServiceGoneDeadMessageRecipient deviceService;
};

} // namespace OV::USB
