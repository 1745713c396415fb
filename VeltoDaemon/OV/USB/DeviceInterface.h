#pragma once

#include "VeltoDaemon/OV/ServiceInterface.h"

#include <IOKit/usb/IOUSBLib.h>

namespace OV::USB {

// The USB device interface of a device's plug-in.
class DeviceInterface {
public:
    explicit DeviceInterface(IOCFPlugInInterfaceStruct** plugin);

    IOUSBDeviceStruct187** Get() const { return deviceInterface.Get(); }

private:
    ServiceInterface<IOUSBDeviceStruct187> deviceInterface;
};

} // namespace OV::USB
