#pragma once

#include <CoreFoundation/CoreFoundation.h>

namespace OV::USB {

// The USB device interface (the same as the I/O Kit's 187 revision), asked of a device's
// plug-in.
extern const CFUUIDRef kUSBDeviceInterfaceUUID;
// The USB interface interface (the same as the I/O Kit's 183 revision).
extern const CFUUIDRef kUSBInterfaceInterfaceUUID;

} // namespace OV::USB
