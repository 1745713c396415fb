/*
 * Makes a system pipe and wraps its two descriptors in file handles that close them when released.
 */
#include "Foundation/NSPipe.h"

#include "Foundation/NSFileHandle.h"

#include <fcntl.h>
#include <unistd.h>

NSPipe::NSPipe(Retained<NSFileHandle> reading, Retained<NSFileHandle> writing)
    : fReading(std::move(reading)), fWriting(std::move(writing)) {}

Retained<NSPipe> NSPipe::init() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return nullptr;
    }
    // ends[0] is the reading end and ends[1] the writing one. A reader meets end of file only when
    // every copy of the writing end is closed.
    return Retained<NSPipe>::adopt(
        new NSPipe(NSFileHandle::initWithFileDescriptor_closeOnDealloc(ends[0], YES),
                   NSFileHandle::initWithFileDescriptor_closeOnDealloc(ends[1], YES)));
}

NSPipe* NSPipe::pipe() {
    Retained<NSPipe> pipe = init();
    return pipe ? static_cast<NSPipe*>(pipe.leak()->autorelease()) : nullptr;
}
