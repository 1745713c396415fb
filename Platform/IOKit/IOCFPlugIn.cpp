// Plug-in interfaces for services: the USB device plug-in of the simulated bus.

#include <IOKit/IOCFPlugIn.h>

#include <IOKit/client/IOKitConnection.h>
#include <IOKit/client/PlugInInstance.h>

#include <cstring>

using IOKitClient::IOKitConnection;
using IOKitClient::PlugInInstance;
using IOKitServer::Op;
using IOKitServer::ServerChannel;

// Keeps a plug-in in two halves: one the server makes and names with a 64-bit id, and a
// PlugInInstance in this process that carries the id. Creation asks the server first and builds
// the local half only once it has the id; destruction tells the server, then drops the local half.
// Both send on the generation recorded with the service's entry, since an id means something only
// to the server that gave it.
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface,
                                                SInt32* theScore) {
    const auto entry = IOKitConnection::entry(service);
    if (!entry || pluginType == nullptr || interfaceType == nullptr || theInterface == nullptr) {
        return kIOReturnBadArgument;
    }
    const CFUUIDBytes wanted = CFUUIDGetUUIDBytes(interfaceType);
    const CFUUIDBytes plugInInterface = CFUUIDGetUUIDBytes(kIOCFPlugInInterfaceID);
    // Only the basic plug-in interface is handed out here; a caller asks that one for others
    // through QueryInterface.
    if (std::memcmp(&wanted, &plugInInterface, sizeof(wanted)) != 0) {
        return kIOReturnUnsupported;
    }
    const CFUUIDBytes type = CFUUIDGetUUIDBytes(pluginType);
    auto request = ServerChannel::request(Op::PluginCreate, entry->id());
    request.putBytes(&type, sizeof(type));
    auto reply = IOKitConnection::shared().callOn(entry->generation(), request, kIOReturnNoDevice);
    if (reply.status != kIOReturnSuccess) {
        return reply.status;
    }
    const uint64_t id = reply.fields.get<uint64_t>();
    if (!reply.fields.ok()) {
        return kIOReturnIPCError;
    }
    // The plug-in remembers its service's name without taking a reference of its own.
    auto* plugin = new PlugInInstance(id, entry->generation(), service);
    *theInterface = plugin->plugInInterface();
    if (theScore != nullptr) {
        *theScore = 0;
    }
    return kIOReturnSuccess;
}

kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface) {
    PlugInInstance* plugin = PlugInInstance::fromPlugIn(interface);
    if (plugin == nullptr) {
        return kIOReturnBadArgument;
    }
    // Read before the release below, which may destroy the plug-in.
    const io_service_t service = plugin->service();
    // A plug-in of a server since lost has nothing left there: it is destroyed here
    // alone, and that succeeds.
    const IOReturn status =
        IOKitConnection::shared()
            .callOn(plugin->generation(), ServerChannel::request(Op::PluginDestroy, plugin->id()),
                    kIOReturnSuccess)
            .status;
    plugin->release();
    // With any other status the caller keeps its reference to the service, although the local
    // plug-in has been released by then.
    if (status == kIOReturnSuccess || status == kIOReturnNotOpen || status == kIOReturnNoDevice) {
        IOObjectRelease(service);
    }
    return status;
}
