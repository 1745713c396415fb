#pragma once

// The handle and option types of the I/O Kit calls. Every handle is a port name of the
// calling process, with user references as any other send right.

#include <Mach/mach.h>

#include <IOKit/IOReturn.h>

#include <cstddef>
#include <cstdint>

typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_connect_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_enumerator_t;

typedef char io_name_t[128];
typedef char io_string_t[512];

typedef uint32_t IOOptionBits;
typedef uint32_t IOItemCount;
typedef size_t IOByteCount;

#ifndef VM_ADDRESS_TYPES_DEFINED
#define VM_ADDRESS_TYPES_DEFINED
typedef uintptr_t vm_address_t;
typedef size_t vm_size_t;
#endif
typedef uint64_t mach_vm_address_t;
typedef uint64_t mach_vm_size_t;

#define IO_OBJECT_NULL ((io_object_t)0)

// Memory mapping options of IOConnectMapMemory.
enum {
    kIOMapAnywhere = 0x00000001,
    kIOMapReadOnly = 0x00001000,
};

// The registry plane every entry of the simulated world lives in.
#define kIOServicePlane "IOService"

// Iteration options of IORegistryEntryCreateIterator.
enum {
    kIORegistryIterateRecursively = 0x00000001,
    kIORegistryIterateParents = 0x00000002,
};

// Notification types of IOServiceAddMatchingNotification.
#define kIOPublishNotification "IOServicePublish"
#define kIOFirstPublishNotification "IOServiceFirstPublish"
#define kIOMatchedNotification "IOServiceMatched"
#define kIOFirstMatchNotification "IOServiceFirstMatch"
#define kIOTerminatedNotification "IOServiceTerminate"

// Matching dictionary keys.
#define kIOProviderClassKey "IOProviderClass"
#define kIOPropertyMatchKey "IOPropertyMatch"
#define kIOClassKey "IOClass"
