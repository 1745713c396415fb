#include "VeltoDaemon/OV/OV_USB_ReEnumerateDevice.h"

#include "VeltoDaemon/OV/IOService.h"
#include "VeltoDaemon/OV/MessageCenter.h"
#include "VeltoDaemon/OV/ServicePlugInInterface.h"
#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"
#include "VeltoDaemon/OV/USB/DeviceInterface.h"
#include "VeltoDaemon/OV/USB/OpenDevice.h"

#include <IOKit/usb/IOUSBLib.h>

namespace {

constexpr long kNullObjectError = 1044;

// A reference of our own, so that the service wrapper never gives back the caller's.
unsigned int TakeOwnReference(io_service_t device) {
    if (device == 0) {
        OV::ThrowErrorFunc(kNullObjectError);
    }
    OV::ThrowIfErrorFunc(static_cast<int>(IOObjectRetain(device)));
    return device;
}

} // namespace

bool OV_USB_ReEnumerateDevice(io_service_t device) {
    try {
        OV::MessageCenter<OV::IOServiceGoneDeadMessage> center;
        OV::IOService service(TakeOwnReference(device), center);
        OV::ServicePlugInInterface plugin(device, kIOUSBDeviceUserClientTypeID, center);
        OV::USB::DeviceInterface deviceInterface(plugin.Get());
        OV::USB::OpenDevice openDevice(device, deviceInterface.Get(), center);
        IOUSBDeviceStruct187** usbDevice = deviceInterface.Get();
        OV::ThrowIfErrorFunc(static_cast<int>((*usbDevice)->USBDeviceReEnumerate(usbDevice, 0)));
        // Leaving the scope closes, releases and destroys in the reverse order; a failure
        // there is still a failure of the whole call.
    } catch (...) {
        return false;
    }
    return true;
}
