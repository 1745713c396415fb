/*
 * Provides the client's way to authd: where its socket is, a connection whose peer is checked, and
 * the display settings that go with a request. The root check comes before the descriptor is
 * returned, so a caller sends nothing to a peer that fails it.
 */
#include "Security/Internal/AuthProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef AUTHD_DEFAULT_SOCKET
#define AUTHD_DEFAULT_SOCKET "/run/authd/socket"
#endif

namespace Platform::Security {

std::string authdSocketPath() {
    // Honoured in set-user-ID processes too: the peer must still prove to be root.
    const char* path = std::getenv(kSocketVariable);
    // A variable that is set but empty counts as not set.
    return path != nullptr && path[0] != '\0' ? path : AUTHD_DEFAULT_SOCKET;
}

ErrorOr<FileDescriptor> connectToAuthd(const std::string& path) {
    sockaddr_un address{};
    // Equality is refused too, because the terminating NUL copied below needs the last byte.
    if (path.size() >= sizeof(address.sun_path)) {
        return Error::fromCode(ENAMETOOLONG, "connect to authd");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        return Error::fromErrno("connect to authd");
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return Error::fromErrno("connect to authd");
    }
    // The kernel supplies these credentials, so the peer cannot claim another user in a message.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return Error::fromErrno("connect to authd");
    }
    if (peer.uid != 0) {
        return Error::fromCode(EPERM, "connect to authd: not root's");
    }
    return fd;
}

void appendDisplayVariables(std::vector<std::string>& fields) {
    for (const char* name : kDisplayVariables) {
        const char* value = std::getenv(name);
        // An unset variable still takes its place, since the fields are told apart by position
        // alone.
        fields.emplace_back(value != nullptr ? value : "");
    }
}

} // namespace Platform::Security
