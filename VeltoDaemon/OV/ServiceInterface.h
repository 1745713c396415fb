/*
 * Queries a plug-in for an interface and holds the reference it gets until destruction. The
 * plug-in pointer is used only during construction and is not kept.
 */
#pragma once

#include "VeltoDaemon/OV/SystemWrapper.h"
#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOCFPlugIn.h>

namespace OV {

// An interface obtained from a plug-in by UUID, released when it goes.
template <typename Interface> class ServiceInterface {
public:
    // When the query throws, no object exists and the destructor never runs, so Release is not
    // called on a missing interface.
    ServiceInterface(IOCFPlugInInterfaceStruct** plugin, const __CFUUID* uuid)
        : interface(CallQueryInterface(plugin, uuid)) {}
    ~ServiceInterface() { (*interface.Get())->Release(interface.Get()); }

    ServiceInterface(const ServiceInterface&) = delete;
    ServiceInterface& operator=(const ServiceInterface&) = delete;

    // Lends the pointer without adding a reference, so it must not be used after this object is
    // gone.
    Interface** Get() const { return interface.Get(); }

    // Any refusal of the plug-in throws 1023.
    static Interface** CallQueryInterface(IOCFPlugInInterfaceStruct** plugin,
                                          const __CFUUID* uuid) {
        Interface** result = nullptr;
        // A successful query hands over a reference already counted for the caller, which the
        // single Release in the destructor balances.
        HRESULT answer = (*plugin)->QueryInterface(plugin, CFUUIDGetUUIDBytes(uuid),
                                                   reinterpret_cast<LPVOID*>(&result));
        if (answer != 0) {
            ThrowErrorFunc(kNoInterfaceError);
        }
        return result;
    }

private:
    static constexpr long kNoInterfaceError = 1023;

    SystemWrapper<Interface**> interface;
};

} // namespace OV
