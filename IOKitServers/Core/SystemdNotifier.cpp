/*
 * Sends one readiness datagram through a socket that lives only for the call, once the name from
 * the environment has been turned into a Unix address.
 */
#include "SystemdNotifier.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace IOKitServer {

Platform::ErrorOr<void> SystemdNotifier::notifyReady() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr) {
        return {};
    }
    sockaddr_un address{};
    const size_t length = std::strlen(path);
    // The strict bound leaves a zero byte after the longest path. An empty value is refused here
    // too, as its first byte is the terminator.
    if ((path[0] != '/' && path[0] != '@') || length >= sizeof(address.sun_path)) {
        return Platform::Error::fromCode(EINVAL, "NOTIFY_SOCKET names no socket");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    if (path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    Platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return Platform::Error::fromErrno("socket");
    }
    static constexpr char kReady[] = "READY=1";
    // Only the name's own bytes are counted, because in the abstract namespace trailing zeros
    // would belong to the name: "@abc" gives the offset plus 4.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    if (::sendto(socket.get(), kReady, sizeof(kReady) - 1, MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&address), size) < 0) {
        return Platform::Error::fromErrno(std::string("cannot notify ") + path);
    }
    return {};
}

} // namespace IOKitServer
