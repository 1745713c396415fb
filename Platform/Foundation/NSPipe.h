#pragma once

// A one-way pipe: bytes written to fileHandleForWriting come out of fileHandleForReading.
// Both ends are closed on exec, so a child gets only what an NSTask hands it.

#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"

class NSFileHandle;

class NSPipe : public NSObject {
public:
    // Autoreleased; nil when the system has no descriptors to spare.
    static NSPipe* pipe();
    // The caller owns it; empty when the system has no descriptors to spare.
    static Retained<NSPipe> init();

    NSFileHandle* fileHandleForReading() const { return fReading.get(); }
    NSFileHandle* fileHandleForWriting() const { return fWriting.get(); }

private:
    NSPipe(Retained<NSFileHandle> reading, Retained<NSFileHandle> writing);

    Retained<NSFileHandle> fReading;
    Retained<NSFileHandle> fWriting;
};
