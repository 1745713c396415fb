/*
 * Takes over a reference without retaining it and releases it on destruction.
 */
#include "VeltoDaemon/OV/IOObject.h"

#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

#include <IOKit/IOKitLib.h>

namespace OV {

namespace {
constexpr long kNullObjectError = 1044;
}

IOObject::IOObject(unsigned int object) : SystemWrapper<unsigned int>(object) {
    // A throw here skips the destructor, so the null object is never released.
    if (object == 0) {
        ThrowErrorFunc(kNullObjectError);
    }
}

IOObject::~IOObject() {
    IOObjectRelease(value);
}

} // namespace OV
