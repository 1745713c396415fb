#include "ReceivedDescriptor.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace IOKitServer {

namespace {

bool socketOption(int descriptor, int option, int& value) {
    socklen_t length = sizeof(value);
    return ::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) == 0 &&
           length == sizeof(value);
}

} // namespace

bool ReceivedDescriptor::isPortSocket(int descriptor) {
    int domain = 0;
    int type = 0;
    return socketOption(descriptor, SO_DOMAIN, domain) && domain == AF_UNIX &&
           socketOption(descriptor, SO_TYPE, type) && type == SOCK_SEQPACKET;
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
