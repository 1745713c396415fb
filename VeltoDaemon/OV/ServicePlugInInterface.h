#pragma once

#include "VeltoDaemon/OV/IOCFPlugInInterfaceWrapper.h"

namespace OV {

// The plug-in of a given type for a service.
class ServicePlugInInterface : public IOCFPlugInInterfaceWrapper {
public:
    ServicePlugInInterface(unsigned int service, const __CFUUID* pluginType,
                           MessageCenter<IOServiceGoneDeadMessage>& center);
    ~ServicePlugInInterface() override;

    static IOCFPlugInInterfaceStruct**
    CallIOCreatePlugInInterfaceForService(unsigned int service, const __CFUUID* pluginType);
};

} // namespace OV
