/*
 * Turns a nonzero status into a C++ exception of the same type; zero returns normally.
 */
#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

namespace OV {

void ThrowIfErrorFunc(int status) {
    if (status != 0) {
        throw status;
    }
}

void ThrowIfErrorFunc(long status) {
    if (status != 0) {
        throw status;
    }
}

void ThrowErrorFunc(long status) {
    throw status;
}

} // namespace OV
