/*
 * Allocates relocatable blocks and turns a null result into a thrown code.
 */
#include "VeltoDaemon/OV/NewHandleInDefaultHeap.h"

#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

#include <Carbon/Carbon.h>

namespace OV {

char** NewHandleInDefaultHeap(long size, bool clear) {
    Handle handle = clear ? NewHandleClear(size) : NewHandle(size);
    if (handle == nullptr) {
        // MemError reports on the latest Memory Manager call, so no other may come in between.
        ThrowErrorFunc(static_cast<long>(MemError()));
    }
    return handle;
}

HandleAllocator DeduceHandleAllocator(char** /*handle*/) {
    return &NewHandleInDefaultHeap;
}

} // namespace OV
