#pragma once

// A USB plug-in made for one IOUSBDevice service, in the COM layout its callers expect:
// each interface pointer points at a pointer to a function table. The plug-in and the
// interfaces it hands out share one reference count.

#include <IOKit/IOCFPlugIn.h>
#include <IOKit/client/NameKind.h>
#include <IOKit/usb/IOUSBLib.h>

#include <atomic>
#include <cstdint>

namespace IOKitClient {

class PlugInInstance {
public:
    PlugInInstance(uint64_t id, Generation generation, io_service_t service);

    IOCFPlugInInterface** plugInInterface() { return &fPlugIn.table; }
    static PlugInInstance* fromPlugIn(IOCFPlugInInterface** interface);

    uint64_t id() const { return fID; }
    Generation generation() const { return fGeneration; }
    io_service_t service() const { return fService; }

    ULONG addRef();
    ULONG release();

private:
    // One COM object: the pointer to its table first, then the way back to its owner.
    template <typename Table> struct Face {
        Table* table;
        PlugInInstance* owner;
    };
    template <typename Table> static PlugInInstance* ownerOf(void* self) {
        return static_cast<Face<Table>*>(self)->owner;
    }

    static HRESULT queryInterface(void* self, REFIID iid, LPVOID* ppv);
    static ULONG addRefThunk(void* self);
    static ULONG releaseThunk(void* self);
    static IOReturn deviceOpen(void* self);
    static IOReturn deviceClose(void* self);
    static IOReturn deviceReEnumerate(void* self, UInt32 options);
    static IOReturn interfaceOpen(void* self);
    static IOReturn interfaceClose(void* self);
    static IOReturn getDevice(void* self, io_service_t* device);

    static IOCFPlugInInterface sPlugInTable;
    static IOUSBDeviceInterface187 sDeviceTable;
    static IOUSBInterfaceInterface183 sInterfaceTable;

    Face<IOCFPlugInInterface> fPlugIn{&sPlugInTable, this};
    Face<IOUSBDeviceInterface187> fDevice{&sDeviceTable, this};
    Face<IOUSBInterfaceInterface183> fInterface{&sInterfaceTable, this};
    std::atomic<ULONG> fReferences{1};
    uint64_t fID;
    Generation fGeneration;
    io_service_t fService;
};

} // namespace IOKitClient
