#pragma once

// A self-pipe: any thread, or a signal handler, wakes a loop that polls the read end.
// Each wake-up is one byte, so a waker may say which event it was (a signal's number);
// a full pipe already holds a pending wake-up, so nothing blocks and nothing is lost
// that the loop would act on differently.

#include "System/FileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Platform {

class WakeUpPipe {
public:
    // Both ends close-on-exec and non-blocking; invalid when the pipe cannot be made.
    WakeUpPipe();

    bool isValid() const { return fReadEnd.isValid() && fWriteEnd.isValid(); }
    // The end to poll for POLLIN.
    int readDescriptor() const { return fReadEnd.get(); }

    // Async-signal-safe, and leaves errno as it was.
    void wake(uint8_t byte = 1) const noexcept;
    // Reads every pending byte, handing each to `onByte` when given.
    void drain(const std::function<void(uint8_t)>& onByte = {}) const;

private:
    FileDescriptor fReadEnd;
    FileDescriptor fWriteEnd;
};

} // namespace Platform
