#include "ReceivedDescriptor.h"

#include <System/ErrorOr.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>

namespace IOKitServer {

namespace {

Platform::ErrorOr<int> socketOption(int descriptor, int option) {
    int value = 0;
    socklen_t length = sizeof(value);
    if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) != 0) {
        return Platform::Error::fromErrno("getsockopt");
    }
    if (length != sizeof(value)) {
        return Platform::Error::fromCode(EPROTO, "getsockopt");
    }
    return value;
}

} // namespace

bool ReceivedDescriptor::isPortSocket(int descriptor) {
    // Not a socket at all fails the first question.
    return socketOption(descriptor, SO_DOMAIN).valueOr(-1) == AF_UNIX &&
           socketOption(descriptor, SO_TYPE).valueOr(-1) == SOCK_SEQPACKET;
}

void ReceivedDescriptor::drop(Platform::FileDescriptor& descriptor) {
    struct stat status {};
    if (descriptor && ::fstat(descriptor.get(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        // No linger: the kernel finishes sending (or gives up) after close() has returned.
        const linger off{0, 0};
        (void)::setsockopt(descriptor.get(), SOL_SOCKET, SO_LINGER, &off, sizeof(off));
    }
    descriptor.reset();
}

} // namespace IOKitServer
