#pragma once

// Plug-in interfaces for services: a COM-style object created for a service and a
// plug-in type, asked for further interfaces by UUID.

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>

#include <cstdint>

#ifndef VELTO_COM_TYPES_DEFINED
#define VELTO_COM_TYPES_DEFINED
typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;
#endif

#define S_OK ((HRESULT)0)
#define E_NOINTERFACE ((HRESULT)0x80000004)
#define E_POINTER ((HRESULT)0x80004003)

// The three calls every interface starts with, after a reserved pointer.
#define IUNKNOWN_C_GUTS                                                                            \
    void* _reserved;                                                                               \
    HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv);                         \
    ULONG (*AddRef)(void* thisPointer);                                                            \
    ULONG (*Release)(void* thisPointer)

#define kIOCFPlugInInterfaceID                                                                     \
    CFUUIDGetConstantUUIDWithBytes(NULL, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91,     \
                                   0xD4, 0x00, 0x50, 0xE4, 0xC6, 0x42, 0x6F)

typedef struct IOCFPlugInInterfaceStruct {
    IUNKNOWN_C_GUTS;
    UInt16 version;
    UInt16 revision;
} IOCFPlugInInterface;

// Creates the plug-in of `pluginType` for `service` and returns its `interfaceType`
// interface. The caller's references to `service` are left as they were.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface,
                                                SInt32* theScore);

// Destroys a plug-in. When the result is 0, kIOReturnNotOpen or kIOReturnNoDevice the
// call also gives back one user reference to the plug-in's service.
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface);
