/*
 * Locks a relocatable block for the locker's lifetime, unless it was locked already.
 */
#include "VeltoDaemon/OV/HandleLocker.h"

#include <Carbon/Carbon.h>

namespace OV {

namespace {
constexpr SInt8 kLockedFlag = static_cast<SInt8>(0x80);
}

HandleLocker::HandleLocker(void* handle) : lockedHandle(nullptr) {
    Handle h = static_cast<Handle>(handle);
    // An outer lock must outlast this locker, so nothing is recorded and the destructor leaves it
    // locked.
    if ((HGetState(h) & kLockedFlag) != 0) {
        return;
    }
    HLock(h);
    lockedHandle = h;
}

HandleLocker::~HandleLocker() {
    if (lockedHandle != nullptr) {
        HUnlock(lockedHandle);
    }
}

} // namespace OV
