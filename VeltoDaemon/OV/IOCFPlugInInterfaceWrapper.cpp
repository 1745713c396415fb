#include "VeltoDaemon/OV/IOCFPlugInInterfaceWrapper.h"

#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

#include <exception>

namespace OV {

IOCFPlugInInterfaceWrapper::IOCFPlugInInterfaceWrapper(
    unsigned int watchedService, IOCFPlugInInterfaceStruct** plugin,
    MessageCenter<IOServiceGoneDeadMessage>& center) try
    : PlugIn(plugin), IOServiceGoneDeadMessageRecipient(watchedService, center),
      pluginService(watchedService) {
} catch (...) {
    // Nobody else will ever destroy the plug-in.
    DestroyPlugIn(plugin, watchedService);
}

IOCFPlugInInterfaceWrapper::~IOCFPlugInInterfaceWrapper() {
    if (!ServiceIsAlive()) {
        return;
    }
    IOReturn result = DestroyPlugIn(value, pluginService);
    // The recipient part unregisters after this body, also when this throws.
    if (std::uncaught_exceptions() == 0) {
        ThrowIfErrorFunc(static_cast<int>(result));
    }
}

// Destroying a plug-in gives back one reference to its service, which is not ours to give:
// take one first for it to consume, and take it back only when the destruction failed.
IOReturn IOCFPlugInInterfaceWrapper::DestroyPlugIn(IOCFPlugInInterfaceStruct** plugin,
                                                   unsigned int pluginOwner) {
    IOObjectRetain(pluginOwner);
    IOReturn result = IODestroyPlugInInterface(plugin);
    if (result == kIOReturnSuccess || result == kIOReturnNotOpen || result == kIOReturnNoDevice) {
        return kIOReturnSuccess;
    }
    IOObjectRelease(pluginOwner);
    return result;
}

} // namespace OV
