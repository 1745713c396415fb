#include "System/FileDescriptor.h"

#include <unistd.h>

namespace Platform {

void FileDescriptor::reset(int fd) {
    int old = std::exchange(fFd, fd);
    if (old >= 0) {
        // close() releases the descriptor even when it reports EINTR on Linux, so no retry.
        ::close(old);
    }
}

} // namespace Platform
