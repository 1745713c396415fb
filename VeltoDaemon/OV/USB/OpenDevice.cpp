/*
 * Opens a USB device on construction, throwing on failure, and closes it on destruction while its
 * service is alive.
 */
#include "VeltoDaemon/OV/USB/OpenDevice.h"

#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"
#include "VeltoDaemon/OV/USB/ExclusiveOpenRetry.h"

namespace OV::USB {

OpenDevice::OpenDevice(unsigned int service, IOUSBDeviceStruct187** openedDevice,
                       MessageCenter<IOServiceGoneDeadMessage>& center)
    : device(openedDevice), deviceService(service, center) {
    // A throw here skips the destructor, so a device that failed to open is not closed.
    ThrowIfErrorFunc(static_cast<int>(Open(device)));
}

OpenDevice::~OpenDevice() {
    if (deviceService.ServiceIsAlive()) {
        (*device)->USBDeviceClose(device);
    }
}

IOReturn OpenDevice::Open(IOUSBDeviceStruct187** device) {
    return RetryWhileExclusive([device] { return (*device)->USBDeviceOpen(device); });
}

} // namespace OV::USB
