/*
 * Creates a plug-in for a service and hands it straight to the base class, which owns it from then
 * on.
 */
#include "VeltoDaemon/OV/ServicePlugInInterface.h"

#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

namespace OV {

// Creation runs before the base constructor: if it throws, there is no plug-in to destroy, and if
// registration fails afterwards, the base destroys the new one.
ServicePlugInInterface::ServicePlugInInterface(unsigned int pluginOwner, const __CFUUID* pluginType,
                                               MessageCenter<IOServiceGoneDeadMessage>& center)
    : IOCFPlugInInterfaceWrapper(
          pluginOwner, CallIOCreatePlugInInterfaceForService(pluginOwner, pluginType), center) {}

ServicePlugInInterface::~ServicePlugInInterface() = default;

IOCFPlugInInterfaceStruct**
ServicePlugInInterface::CallIOCreatePlugInInterfaceForService(unsigned int pluginService,
                                                              const __CFUUID* pluginType) {
    IOCFPlugInInterfaceStruct** plugin = nullptr;
    // The call needs somewhere to store a score, but the value is not used.
    SInt32 score = 0;
    ThrowIfErrorFunc(static_cast<int>(IOCreatePlugInInterfaceForService(
        pluginService, pluginType, kIOCFPlugInInterfaceID, &plugin, &score)));
    return plugin;
}

} // namespace OV
