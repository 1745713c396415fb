/*
 * Gives callers COM-style plug-in, USB device and USB interface pointers, all backed by one object
 * that turns their calls into server requests. A caller starts from the plug-in face, asks
 * queryInterface() for a device or interface face, and calls through that face's table. The
 * functions there find the owning instance from the face and send its ID on the channel of its
 * generation. The faces live inside the instance and share its reference count, so the last
 * release ends them together.
 */
#include <IOKit/client/PlugInInstance.h>

#include <IOKit/client/IOKitConnection.h>

#include <cstring>

namespace IOKitClient {

using IOKitServer::Op;
using IOKitServer::ServerChannel;

namespace {

constexpr UInt8 kIUnknownID[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr UInt8 kPlugInInterfaceID[16] = {0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4,
                                          0x91, 0xD4, 0x00, 0x50, 0xE4, 0xC6, 0x42, 0x6F};

// A request about a plug-in, on the channel it was made on: the USB device of a
// server since lost is gone.
IOKitServer::ServerChannel::Reply pluginCall(const PlugInInstance& plugin,
                                             const IOKitServer::MessageWriter& request) {
    return IOKitConnection::shared().callOn(plugin.generation(), request, kIOReturnNoDevice);
}

// The flag, not the value, decides whether an argument follows the ID, so an argument of 0 is
// still sent when one is expected.
IOReturn pluginRequest(const PlugInInstance& plugin, Op op, uint32_t argument = 0,
                       bool withArgument = false) {
    auto request = ServerChannel::request(op, plugin.id());
    if (withArgument) {
        request.put<uint32_t>(argument);
    }
    return pluginCall(plugin, request).status;
}

} // namespace

// The initialisers are positional, so a function must stay in the slot where callers look for it.
// The three tables begin with the same query, add-reference and release functions, which is why
// these work on whichever face they are given.
IOCFPlugInInterface PlugInInstance::sPlugInTable = {nullptr,
                                                    &PlugInInstance::queryInterface,
                                                    &PlugInInstance::addRefThunk,
                                                    &PlugInInstance::releaseThunk,
                                                    1,
                                                    0};
IOUSBDeviceInterface187 PlugInInstance::sDeviceTable = {nullptr,
                                                        &PlugInInstance::queryInterface,
                                                        &PlugInInstance::addRefThunk,
                                                        &PlugInInstance::releaseThunk,
                                                        &PlugInInstance::deviceOpen,
                                                        &PlugInInstance::deviceClose,
                                                        &PlugInInstance::deviceReEnumerate};
IOUSBInterfaceInterface183 PlugInInstance::sInterfaceTable = {nullptr,
                                                              &PlugInInstance::queryInterface,
                                                              &PlugInInstance::addRefThunk,
                                                              &PlugInInstance::releaseThunk,
                                                              &PlugInInstance::interfaceOpen,
                                                              &PlugInInstance::interfaceClose,
                                                              &PlugInInstance::getDevice};

PlugInInstance::PlugInInstance(uint64_t id, Generation generation, io_service_t service)
    : fID(id), fGeneration(generation), fService(service) {}

PlugInInstance* PlugInInstance::fromPlugIn(IOCFPlugInInterface** interface) {
    // The table's address serves as the type check: a device or interface face points at another
    // table and gives null. The pointer is dereferenced to find out, so it must be readable.
    if (interface == nullptr || *interface != &sPlugInTable) {
        return nullptr;
    }
    return ownerOf<IOCFPlugInInterface>(interface);
}

ULONG PlugInInstance::addRef() {
    return ++fReferences;
}

ULONG PlugInInstance::release() {
    // Kept in a local because the count itself is gone after the delete. A new instance counts 1;
    // one successful query makes it 2, and the second of two releases then destroys it.
    const ULONG left = --fReferences;
    if (left == 0) {
        delete this;
    }
    return left;
}

// Every face starts with its table pointer, then the owner: any of them leads back.
HRESULT PlugInInstance::queryInterface(void* self, REFIID iid, LPVOID* ppv) {
    if (self == nullptr || ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    PlugInInstance* owner = ownerOf<IOCFPlugInInterface>(self);
    // The comparisons and the request read 16 bytes onward from byte0, relying on the ID's bytes
    // lying next to each other.
    const UInt8* bytes = &iid.byte0;
    // Both IDs are answered here without a request, and with the same pointer whichever face was
    // asked, as COM identity requires of IUnknown.
    if (std::memcmp(bytes, kIUnknownID, 16) == 0 ||
        std::memcmp(bytes, kPlugInInterfaceID, 16) == 0) {
        owner->addRef();
        *ppv = &owner->fPlugIn;
        return S_OK;
    }
    auto request = ServerChannel::request(Op::PluginQueryInterface, owner->fID);
    request.putBytes(bytes, 16);
    auto reply = pluginCall(*owner, request);
    const auto kind = static_cast<IOKitServer::InterfaceKind>(reply.fields.get<uint32_t>());
    if (reply.status != kIOReturnSuccess) {
        return E_NOINTERFACE;
    }
    // The server decides which kind of interface the ID stands for; a kind with no face here is
    // refused.
    if (kind == IOKitServer::InterfaceKind::USBDevice187) {
        *ppv = &owner->fDevice;
    } else if (kind == IOKitServer::InterfaceKind::USBInterface183) {
        *ppv = &owner->fInterface;
    } else {
        return E_NOINTERFACE;
    }
    // Counted only once a face has been chosen, so a refused query leaves the count as it was and
    // *ppv null.
    owner->addRef();
    return S_OK;
}

ULONG PlugInInstance::addRefThunk(void* self) {
    return self != nullptr ? ownerOf<IOCFPlugInInterface>(self)->addRef() : 0;
}

ULONG PlugInInstance::releaseThunk(void* self) {
    return self != nullptr ? ownerOf<IOCFPlugInInterface>(self)->release() : 0;
}

// The device functions need a device face from queryInterface(), since self is read as one to
// reach the owner.
IOReturn PlugInInstance::deviceOpen(void* self) {
    return pluginRequest(*ownerOf<IOUSBDeviceInterface187>(self), Op::USBDeviceOpen);
}

IOReturn PlugInInstance::deviceClose(void* self) {
    return pluginRequest(*ownerOf<IOUSBDeviceInterface187>(self), Op::USBDeviceClose);
}

// The options go along as one 32-bit argument after the plug-in's ID.
IOReturn PlugInInstance::deviceReEnumerate(void* self, UInt32 options) {
    return pluginRequest(*ownerOf<IOUSBDeviceInterface187>(self), Op::USBDeviceReEnumerate, options,
                         true);
}

// The functions of this table need an interface face in the same way.
IOReturn PlugInInstance::interfaceOpen(void* self) {
    return pluginRequest(*ownerOf<IOUSBInterfaceInterface183>(self), Op::USBInterfaceOpen);
}

IOReturn PlugInInstance::interfaceClose(void* self) {
    return pluginRequest(*ownerOf<IOUSBInterfaceInterface183>(self), Op::USBInterfaceClose);
}

IOReturn PlugInInstance::getDevice(void* self, io_service_t* device) {
    if (device == nullptr) {
        return kIOReturnBadArgument;
    }
    // The reply carries an entry ID, which is named on the plug-in's own generation because the
    // same number on another channel may mean a different entry. When the request fails, *device
    // is left untouched.
    const PlugInInstance& owner = *ownerOf<IOUSBInterfaceInterface183>(self);
    auto reply = pluginCall(owner, ServerChannel::request(Op::USBInterfaceGetDevice, owner.id()));
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    *device = IOKitConnection::nameForEntry(reply.fields.get<uint64_t>(), owner.generation());
    // The request can succeed and still yield no name in this process; that is reported as a lack
    // of resources.
    return *device != MACH_PORT_NULL ? kIOReturnSuccess : kIOReturnNoResources;
}

} // namespace IOKitClient
