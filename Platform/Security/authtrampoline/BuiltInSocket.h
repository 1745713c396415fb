#pragma once

// The one socket of `authd` the trampoline speaks to. It connects as root, so a path from
// its caller (AUTHD_SOCKET) would let any user reach a socket only root may open and send
// there a packet partly of the user's making: the path is built in. A test build's copy,
// which is never installed, speaks to the private service whose socket lies beside it in
// the test's root-owned folder.

#include <climits>
#include <string>
#include <unistd.h>

#ifndef AUTHD_DEFAULT_SOCKET
#define AUTHD_DEFAULT_SOCKET "/run/authd/socket"
#endif

inline std::string trampolineSocketPath() {
#ifdef AUTHTRAMPOLINE_SOCKET_BESIDE_ITSELF
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return AUTHD_DEFAULT_SOCKET;
    }
    const std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.find_last_of('/')) + "/authd.socket";
#else
    return AUTHD_DEFAULT_SOCKET;
#endif
}
