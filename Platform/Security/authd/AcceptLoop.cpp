#include "AcceptLoop.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <poll.h>
#include <thread>

namespace Platform::Security {

namespace {

bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

ErrorOr<void> AcceptLoop::run() {
    for (;;) {
        waitForWork();
        if (fPaused) {
            continue;
        }
        TRY(acceptOne());
    }
}

void AcceptLoop::waitForWork() {
    // A negative descriptor is not watched: while paused, only an ending wakes the loop.
    pollfd fds[] = {{fPaused ? -1 : fListener.get(), POLLIN, 0},
                    {fConnections.endings(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, fPaused ? kPausedLookMilliseconds : -1);
    if (ready < 0) {
        return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
        fConnections.clearEndings();
        fPaused = false;
    }
    if (ready == 0) {
        fPaused = false;
    }
}

ErrorOr<void> AcceptLoop::acceptOne() {
    FileDescriptor connection(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
        if (outOfResources(errno)) {
            fPaused = true;
            return {};
        }
        const bool passing = errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
                             errno == EWOULDBLOCK || errno == EPROTO;
        if (passing) {
            return {};
        }
        return Error::fromErrno("accept");
    }
    PeerProcess peer = PeerProcess::ofConnection(connection.get());
    if (peer.pid() <= 0) {
        return {};
    }
    // A set-user-ID root program (the trampoline) counts for the user who started it, or
    // else any user could hold connections without limit through it.
    ConnectionSlot slot(fConnections, peer.user());
    if (!slot) {
        // Closed unanswered: that user holds enough connections already.
        return {};
    }
    serve(std::move(connection), std::move(peer), std::move(slot));
    return {};
}

void AcceptLoop::serve(FileDescriptor connection, PeerProcess peer, ConnectionSlot slot) {
    try {
        std::thread([this, connection = std::move(connection), peer = std::move(peer),
                     slot = std::move(slot)]() mutable {
            fService.serve(connection.get(), peer);
            // Closed before the slot is given back, which lets the listener look again.
            connection.reset();
        }).detach();
    } catch (const std::exception& error) {
        // Out of tasks (a task limit) or of memory for the thread: this request alone is
        // refused, its connection closed.
        std::fprintf(stderr, "authd: no thread for a request (%s): refused\n", error.what());
    }
}

} // namespace Platform::Security
