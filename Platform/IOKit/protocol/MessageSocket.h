#pragma once

// Sends and receives whole messages on a SOCK_SEQPACKET socket, with an optional
// descriptor attached (SCM_RIGHTS). Interrupted calls are retried.

#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <utility>

namespace IOKitServer {

class MessageSocket {
public:
    // Sends one message; `fd` (if not -1) travels with it. With `wait` false a full
    // socket is a failure (EAGAIN) rather than a wait.
    static Platform::ErrorOr<void> send(int socket, const void* bytes, size_t length, int fd = -1,
                                        bool wait = true);
    // The same for a message in parts, sent as one.
    static Platform::ErrorOr<void> send(int socket, const iovec* parts, size_t count, int fd = -1,
                                        bool wait = true);
    // Receives one message into `buffer`: its length, 0 at end-of-file (a message longer
    // than `capacity` is a failure, EMSGSIZE). A descriptor that came along lands in
    // `fd`, or is closed when `fd` is null.
    static Platform::ErrorOr<size_t> receive(int socket, uint8_t* buffer, size_t capacity,
                                             Platform::FileDescriptor* fd = nullptr);
    // Looks for something to read on `fds` without sleeping, for at most `window`; the
    // poll() result of the first look that found something, else 0. Waking a sleeping
    // process costs more than a whole exchange with a peer that is already running, so
    // a reply or the next request of a burst is best met awake. On a single processor
    // the peer cannot run meanwhile, so this returns 0 at once.
    static int pollBriefly(pollfd* fds, size_t count, std::chrono::nanoseconds window);
    // A connected pair of SOCK_SEQPACKET sockets, close-on-exec.
    static Platform::ErrorOr<std::pair<Platform::FileDescriptor, Platform::FileDescriptor>> pair();
};

} // namespace IOKitServer
