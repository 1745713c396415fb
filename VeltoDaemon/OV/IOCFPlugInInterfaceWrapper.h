#pragma once

#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"
#include "VeltoDaemon/OV/SystemWrapper.h"

#include <IOKit/IOCFPlugIn.h>

namespace OV {

// Owns a plug-in created for a service and destroys it when it goes, unless the service
// has gone first.
class IOCFPlugInInterfaceWrapper : public SystemWrapper<IOCFPlugInInterfaceStruct**>,
                                   public IOServiceGoneDeadMessageRecipient {
public:
    using PlugIn = SystemWrapper<IOCFPlugInInterfaceStruct**>;

    // Takes over `plugin`; if the registration with `center` fails, the plug-in is
    // destroyed before the failure goes on.
    IOCFPlugInInterfaceWrapper(unsigned int service, IOCFPlugInInterfaceStruct** plugin,
                               MessageCenter<IOServiceGoneDeadMessage>& center);
    // Throws the result of IODestroyPlugInInterface as an `int` when it failed.
    ~IOCFPlugInInterfaceWrapper() override;

private:
    static IOReturn DestroyPlugIn(IOCFPlugInInterfaceStruct** plugin, unsigned int service);

    unsigned int pluginService;
};

} // namespace OV
