#pragma once

#include <IOKit/IOKitLib.h>

// Makes the USB device leave the bus and attach again, so that it is matched anew. True when
// it was re-enumerated and everything was given back without error; false on any failure.
// Never throws. The caller's reference to `device` stays the caller's.
bool OV_USB_ReEnumerateDevice(io_service_t device);
