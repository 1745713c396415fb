/*
 * Moves whole messages, each with an optional descriptor, over sequenced-packet sockets, and
 * offers a short busy wait for a peer about to answer. Both send() forms end in one sendmsg()
 * loop, so a message goes out as a unit or the call fails. receive() is the counterpart and takes
 * ownership of the descriptors that arrive. Failures of sending, receiving and pairing come back
 * as error values.
 */
#include <IOKit/protocol/MessageSocket.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace IOKitServer {

int MessageSocket::pollBriefly(pollfd* fds, size_t count, std::chrono::nanoseconds window) {
    // Looked up once per process, at the first call.
    static const bool peerRunsMeanwhile = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;
    if (!peerRunsMeanwhile) {
        return 0;
    }
    const auto until = std::chrono::steady_clock::now() + window;
    // Looks at least once, even with a window of zero. A poll() error is not 0 either, so it goes
    // straight back as a negative result.
    do {
        const int ready = ::poll(fds, count, 0);
        if (ready != 0) {
            return ready;
        }
    } while (std::chrono::steady_clock::now() < until);
    return 0;
}

Platform::ErrorOr<void> MessageSocket::send(int socket, const void* bytes, size_t length, int fd,
                                            bool wait) {
    const iovec part{const_cast<void*>(bytes), length};
    return send(socket, &part, 1, fd, wait);
}

Platform::ErrorOr<void> MessageSocket::send(int socket, const iovec* parts, size_t count, int fd,
                                            bool wait) {
    // The total over the parts, to check against what was sent: parts of 8 and 100 bytes must give
    // 108.
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        length += parts[i].iov_len;
    }
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = count;
    // Aligned because it is accessed through a cmsghdr; it is attached to the message only when
    // there is a descriptor to send.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    for (;;) {
        // With MSG_NOSIGNAL a closed peer shows up as an EPIPE error instead of a SIGPIPE that
        // could end the process.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (sent >= 0) {
            if (static_cast<size_t>(sent) != length) {
                return Platform::Error::fromCode(EMSGSIZE, "sendmsg sent part of a message");
            }
            return {};
        }
        if (errno != EINTR) {
            return Platform::Error::fromErrno("sendmsg");
        }
    }
}

Platform::ErrorOr<size_t> MessageSocket::receive(int socket, uint8_t* buffer, size_t capacity,
                                                 Platform::FileDescriptor* fd) {
    iovec iov{buffer, capacity};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = 0;
    for (;;) {
        // Close-on-exec is set as the descriptors arrive, leaving no gap in which another thread's
        // fork and exec could inherit them.
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (received >= 0 || errno != EINTR) {
            break;
        }
    }
    if (received < 0) {
        return Platform::Error::fromErrno("recvmsg");
    }
    // Take every descriptor that came, so that none leaks, and keep the first.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The header's length covers itself and its data: with two descriptors the data is 8
        // bytes, and 8 / 4 gives 2.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int received_fd = -1;
            std::memcpy(&received_fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            // Owned from here on, so a descriptor not moved into fd is closed at the end of this
            // pass.
            Platform::FileDescriptor owned(received_fd);
            if (fd != nullptr && !fd->isValid()) {
                *fd = std::move(owned);
            }
        }
    }
    // Checked after the loop so that descriptors of a truncated message are owned too; fd may
    // therefore hold one even when this fails.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        return Platform::Error::fromCode(EMSGSIZE, "recvmsg");
    }
    return static_cast<size_t>(received);
}

Platform::ErrorOr<std::pair<Platform::FileDescriptor, Platform::FileDescriptor>>
MessageSocket::pair() {
    int fds[2];
    // SOCK_SEQPACKET keeps message boundaries, which the one-call-per-message sending and
    // receiving above depend on.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        return Platform::Error::fromErrno("socketpair");
    }
    return std::pair(Platform::FileDescriptor(fds[0]), Platform::FileDescriptor(fds[1]));
}

} // namespace IOKitServer
