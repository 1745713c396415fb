#pragma once

// The process at the other end of a connection, as it was when the connection was
// accepted. The kernel keeps the connecting process's ID with the socket, but that process
// may end while another one holding the socket speaks, and its ID may meanwhile name a new
// process; so the connection is tied to the process itself at accept (a pidfd where the
// kernel hands one out, SO_PEERPIDFD, else its start time) and a request is answered only
// while that very process still runs.

#include <System/FileDescriptor.h>

#include <optional>
#include <sys/socket.h>
#include <sys/types.h>

namespace Platform::Security {

class PeerProcess {
public:
    // The peer of an accepted connection; a peer that has gone already is never
    // stillConnected().
    static PeerProcess ofConnection(int connection);

    const ucred& credentials() const { return fCredentials; }
    pid_t pid() const { return fCredentials.pid; }
    // The process's start time at accept (field 22 of its stat line).
    std::optional<unsigned long long> start() const { return fStart; }
    // The user it counts for: its effective user, but for a set-user-ID root program (the
    // trampoline) the user who started it, from /proc at accept; root when unreadable.
    uid_t user() const { return fUser; }

    // Whether the process that connected still runs (its ID therefore still names it).
    bool stillConnected() const;

private:
    void tieToProcess(int connection);

    ucred fCredentials{};
    std::optional<unsigned long long> fStart;
    uid_t fUser = 0;
    FileDescriptor fPidfd; // none on kernels without SO_PEERPIDFD
};

} // namespace Platform::Security
