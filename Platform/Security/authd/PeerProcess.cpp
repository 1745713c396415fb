#include "PeerProcess.h"
#include "ProcFile.h"
#include "SessionStore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77 // Linux 6.5
#endif

namespace Platform::Security {

namespace {

// The real user of `pid`, or root when it cannot be read.
uid_t realUserOf(pid_t pid) {
    const auto status = readProcFile(pid, "status");
    if (status.isError()) {
        return 0;
    }
    // "Uid:\treal\teffective\tsaved\tfilesystem"
    const char* line = std::strstr(status->c_str(), "\nUid:");
    unsigned long real = 0;
    if (line == nullptr || std::sscanf(line, "\nUid: %lu", &real) != 1) {
        return 0;
    }
    return static_cast<uid_t>(real);
}

bool exited(const FileDescriptor& pidfd) {
    pollfd watch{pidfd.get(), POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&watch, 1, 0)) < 0 && errno == EINTR) {
    }
    // A pidfd becomes readable when its process has exited.
    return ready != 0;
}

} // namespace

PeerProcess PeerProcess::ofConnection(int connection) {
    PeerProcess peer;
    socklen_t length = sizeof(peer.fCredentials);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer.fCredentials, &length) != 0) {
        peer.fCredentials = ucred{};
        return peer;
    }
    peer.tieToProcess(connection);
    return peer;
}

void PeerProcess::tieToProcess(int connection) {
    fUser = fCredentials.uid != 0 ? fCredentials.uid : realUserOf(fCredentials.pid);
    int pidfd = -1;
    socklen_t length = sizeof(pidfd);
    const bool offered = ::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0;
    if (!offered && (errno == ESRCH || errno == EINVAL)) {
        // The kernel knows the option and says the process has gone. Any other failure (an
        // older kernel, no descriptor to spare) leaves the start time to tie the peer.
        return;
    }
    fPidfd = FileDescriptor(offered ? pidfd : -1);
    fStart = SessionStore::processStart(fCredentials.pid);
    // With a pidfd, what was read of /proc is the peer's if it still runs after.
    if (fPidfd && exited(fPidfd)) {
        fStart.reset();
    }
}

bool PeerProcess::stillConnected() const {
    if (!fStart || fCredentials.pid <= 0) {
        return false;
    }
    if (fPidfd) {
        return !exited(fPidfd);
    }
    return SessionStore::processStart(fCredentials.pid) == fStart;
}

} // namespace Platform::Security
