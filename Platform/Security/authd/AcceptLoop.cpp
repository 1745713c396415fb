#include "AcceptLoop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Platform::Security {

namespace {

// The user a connection counts for: its effective user, except that a set-user-ID root
// program (the trampoline) counts for the user who started it, or else any user could
// hold connections without limit through it. Root when that cannot be read.
uid_t connectingUser(const ucred& peer) {
    if (peer.uid != 0) {
        return peer.uid;
    }
    const std::string path = "/proc/" + std::to_string(peer.pid) + "/status";
    const FileDescriptor status(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[2048];
    const ssize_t length = status ? ::read(status.get(), text, sizeof(text) - 1) : -1;
    if (length <= 0) {
        return 0;
    }
    text[length] = '\0';
    // "Uid:\treal\teffective\tsaved\tfilesystem"
    const char* line = std::strstr(text, "\nUid:");
    unsigned long real = 0;
    if (line == nullptr || std::sscanf(line, "\nUid: %lu", &real) != 1) {
        return 0;
    }
    return static_cast<uid_t>(real);
}

bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

int AcceptLoop::run() {
    for (;;) {
        waitForWork();
        if (fPaused) {
            continue;
        }
        if (const int error = acceptOne(); error != 0) {
            return error;
        }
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

int AcceptLoop::acceptOne() {
    FileDescriptor connection(::accept4(fListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
        if (outOfResources(errno)) {
            fPaused = true;
            return 0;
        }
        const bool passing = errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
                             errno == EWOULDBLOCK || errno == EPROTO;
        return passing ? 0 : errno;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return 0;
    }
    ConnectionSlot slot(fConnections, connectingUser(peer));
    if (!slot) {
        // Closed unanswered: that user holds enough connections already.
        return 0;
    }
    serve(std::move(connection), std::move(slot));
    return 0;
}

void AcceptLoop::serve(FileDescriptor connection, ConnectionSlot slot) {
    try {
        std::thread([this, connection = std::move(connection), slot = std::move(slot)]() mutable {
            fService.serve(connection.get());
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
