/*
 * Builds the wrapped interface from the plug-in and the USB device interface's UUID.
 */
#include "VeltoDaemon/OV/USB/DeviceInterface.h"

#include "VeltoDaemon/OV/USB/USBInterfaceUUIDs.h"

namespace OV::USB {

DeviceInterface::DeviceInterface(IOCFPlugInInterfaceStruct** plugin)
    : deviceInterface(plugin, kUSBDeviceInterfaceUUID) {}

} // namespace OV::USB
