#pragma once

#include "VeltoDaemon/OV/SystemWrapper.h"

namespace OV {

// Owns one reference to an I/O Kit object and gives it back when it goes.
class IOObject : public SystemWrapper<unsigned int> {
public:
    // The null object cannot be owned: throws 1044.
    explicit IOObject(unsigned int object);
    virtual ~IOObject();
};

} // namespace OV
