#pragma once

// What a shipped interface file must give its class: every outlet the class declares
// connected, except the ones the program is written to do without.

#include "Foundation/NSObject.h"
#include "objc/runtime.h"

#include <set>
#include <string>
#include <vector>

namespace InterfaceFileAudit {

// The names of the object's outlets that hold nothing, leaving out those in allowed.
inline std::vector<std::string> UnconnectedOutlets(const NSObject* object,
                                                   const std::set<std::string>& allowed = {}) {
    std::vector<std::string> unconnected;
    const Platform::ObjC::ClassDescription* description = Platform::ObjC::ClassOf(object);
    if (description == nullptr) {
        return {"(the object has no class description)"};
    }
    for (const Platform::ObjC::Outlet* outlet : description->outlets()) {
        if (outlet->read(object) == nullptr && allowed.count(outlet->name) == 0) {
            unconnected.push_back(outlet->name);
        }
    }
    return unconnected;
}

} // namespace InterfaceFileAudit
