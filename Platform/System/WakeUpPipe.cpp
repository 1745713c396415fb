#include "System/WakeUpPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

WakeUpPipe::WakeUpPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        fReadEnd.reset(ends[0]);
        fWriteEnd.reset(ends[1]);
    }
}

void WakeUpPipe::wake(uint8_t byte) const noexcept {
    // A signal handler must not change the errno that the code it interrupted is about
    // to read.
    const int savedErrno = errno;
    [[maybe_unused]] const ssize_t written = ::write(fWriteEnd.get(), &byte, 1);
    errno = savedErrno;
}

void WakeUpPipe::drain(const std::function<void(uint8_t)>& onByte) const {
    uint8_t bytes[64];
    ssize_t count = 0;
    while ((count = ::read(fReadEnd.get(), bytes, sizeof bytes)) > 0 ||
           (count < 0 && errno == EINTR)) {
        for (ssize_t i = 0; onByte && i < count; ++i) {
            onByte(bytes[i]);
        }
    }
}

} // namespace Platform
