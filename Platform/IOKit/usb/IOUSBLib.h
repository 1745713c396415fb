/*
 * Gives a client the UUIDs that name the USB plug-in and its interfaces, and the C function tables
 * reached through them, each call taking the interface itself as `self`.
 */
#pragma once

// The USB family's user-space interfaces: a plug-in for an IOUSBDevice service, whose
// device interface opens the device for exclusive use and re-enumerates it.

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>

#define kIOUSBDeviceUserClientTypeID                                                               \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4, 0xA5,     \
                                   0x4F, 0x00, 0x0A, 0x27, 0x05, 0x28, 0x61)

#define kIOUSBDeviceInterfaceID187                                                                 \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x3C, 0x9E, 0xE1, 0xEB, 0x24, 0x02, 0x11, 0xB2, 0x8E,     \
                                   0x7E, 0x00, 0x0A, 0x27, 0x80, 0x1E, 0x86)

#define kIOUSBInterfaceInterfaceID183                                                              \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0x1C, 0x43, 0x83, 0x56, 0x74, 0xC4, 0x11, 0xD5, 0x92,     \
                                   0xE6, 0x00, 0x0A, 0x27, 0x80, 0x1E, 0x86)

// IUNKNOWN_C_GUTS comes first because it lays down the COM slots for querying, retaining and
// releasing, which must sit at the same place in every interface. Callers and implementation agree
// on the other slots by position too, so reordering members breaks code built against the old
// order.
typedef struct IOUSBDeviceStruct187 {
    IUNKNOWN_C_GUTS;
    IOReturn (*USBDeviceOpen)(void* self);
    IOReturn (*USBDeviceClose)(void* self);
    IOReturn (*USBDeviceReEnumerate)(void* self, UInt32 options);
} IOUSBDeviceInterface187;

typedef struct IOUSBInterfaceStruct183 {
    IUNKNOWN_C_GUTS;
    IOReturn (*USBInterfaceOpen)(void* self);
    IOReturn (*USBInterfaceClose)(void* self);
    IOReturn (*GetDevice)(void* self, io_service_t* device);
} IOUSBInterfaceInterface183;
