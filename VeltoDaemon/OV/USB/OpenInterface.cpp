/*
 * Opens a USB interface on construction and closes it on destruction, watching two services
 * meanwhile: the interface's own and that of the device it belongs to.
 */
#include "VeltoDaemon/OV/USB/OpenInterface.h"

#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"
#include "VeltoDaemon/OV/USB/ExclusiveOpenRetry.h"

namespace OV::USB {

OpenInterface::OpenInterface(unsigned int service, IOUSBInterfaceStruct183** openedInterface,
                             MessageCenter<IOServiceGoneDeadMessage>& center)
    : interface(openedInterface), interfaceService(service, center),
      deviceService(CallGetDevice(openedInterface), center) {
    // Both watchers exist before the open. If GetDevice or the open throws, the destructor does
    // not run, so an interface that was never opened is not closed.
    ThrowIfErrorFunc(static_cast<int>((*interface)->USBInterfaceOpen(interface)));
}

OpenInterface::~OpenInterface() {
    if (interfaceService.ServiceIsAlive() && deviceService.ServiceIsAlive()) {
        (*interface)->USBInterfaceClose(interface);
    }
}

IOReturn OpenInterface::Open(IOUSBInterfaceStruct183** interface) {
    return RetryWhileExclusive([interface] { return (*interface)->USBInterfaceOpen(interface); });
}

unsigned int OpenInterface::CallGetDevice(IOUSBInterfaceStruct183** interface) {
    io_service_t device = 0;
    ThrowIfErrorFunc(static_cast<int>((*interface)->GetDevice(interface, &device)));
    return device;
}

} // namespace OV::USB
