#pragma once

// What a client may do with a USB device through the I/O Kit's USB plug-in: hold it open
// and make it re-enumerate, the two requests that only root may make.

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>

namespace TestSupport {

// 0 when `service` has a device interface and its open and re-enumeration give `open` and
// `reenumerate`; 1 when there is no interface for it, 2 when either status differs.
inline int OpenAndReenumerate(io_service_t service, IOReturn open, IOReturn reenumerate) {
    IOCFPlugInInterface** plugin = nullptr;
    IOUSBDeviceInterface187** device = nullptr;
    SInt32 score = 0;
    if (service == 0 ||
        IOCreatePlugInInterfaceForService(service, kIOUSBDeviceUserClientTypeID,
                                          kIOCFPlugInInterfaceID, &plugin,
                                          &score) != kIOReturnSuccess ||
        (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187),
                                  reinterpret_cast<LPVOID*>(&device)) != S_OK) {
        return 1;
    }
    return (*device)->USBDeviceOpen(device) == open &&
                   (*device)->USBDeviceReEnumerate(device, 0) == reenumerate
               ? 0
               : 2;
}

} // namespace TestSupport
