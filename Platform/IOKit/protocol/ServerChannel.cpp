#include <IOKit/protocol/ServerChannel.h>

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/ThreadScratch.h>
#include <System/ExchangeAwake.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace IOKitServer {

namespace {

constexpr time_t kReplyTimeoutSeconds = 10;
// A server that is awake answers within a few tens of microseconds: meeting its reply
// awake saves the wake-up, which costs about as much again.
constexpr std::chrono::microseconds kReplyWindow{50};
// What a sequence's first request asks the server to stay awake for: the calls of an
// arrival or a poll follow each other within tens of microseconds.
constexpr std::chrono::microseconds kFirstPauseInSequence{100};

// Each thread receives its replies into a buffer of its own, so that a reply stays
// readable after the channel's lock is let go.
struct ReplyBuffer {
    std::unique_ptr<uint8_t[]> bytes{new uint8_t[kMaxMessageSize]};
};
struct ReplyBufferTag;
using ReplyBufferScratch = ThreadScratch<ReplyBuffer, ReplyBufferTag>;

// The server plays the kernel for its clients: a root daemon takes its word on what
// memory to map and what the device says. Whoever can bind a socket at the path
// (IOKIT_SOCKET names any) could answer instead, so only a server of root's or of the
// client's own user is believed.
Platform::ErrorOr<void> checkTrustedPeer(int socket) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof(peer)) {
        return Platform::Error::fromErrno("cannot tell who serves the socket");
    }
    if (peer.uid != 0 && peer.uid != ::geteuid()) {
        return Platform::Error::fromCode(0, "the socket is served by user " +
                                                std::to_string(peer.uid) +
                                                ", neither root nor this process's user");
    }
    return {};
}

} // namespace

std::string ServerChannel::socketPath() {
    for (const char* variable : {kSocketEnvironmentVariable, kSocketEnvironmentAlias}) {
        const char* path = ::secure_getenv(variable);
        if (path != nullptr && *path != '\0') {
            return path;
        }
    }
    return kDefaultSocketPath;
}

Platform::ErrorOr<void> ServerChannel::connect(const std::string& path) {
    // The refusals are said in words; the system's failures by its own text alone, as
    // the caller names the path.
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return Platform::Error::fromCode(0, "socket path is empty or too long");
    }
    Platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!socket) {
        return Platform::Error::fromErrno("");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return Platform::Error::fromErrno("");
    }
    TRY(checkTrustedPeer(socket.get()));
    const int size = static_cast<int>(2 * kMaxMessageSize);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // A server that stops answering (stopped, wedged) must not hang its clients: a
    // reply that takes this long counts as the server lost.
    const timeval patience{kReplyTimeoutSeconds, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    {
        std::lock_guard lock(fLock);
        fSocket = std::move(socket);
        fLost = false;
    }
    MessageWriter hello = request(Op::Hello, 0);
    hello.put<uint32_t>(kProtocolVersion);
    const Reply reply = call(hello);
    if (reply.status != kIOReturnSuccess) {
        std::lock_guard lock(fLock);
        fSocket.reset();
        return Platform::Error::fromCode(0, "the server did not answer");
    }
    return {};
}

bool ServerChannel::isConnected() const {
    std::lock_guard lock(fLock);
    return fSocket.isValid() && !fLost;
}

MessageWriter ServerChannel::request(Op op, uint64_t object) {
    MessageWriter writer;
    writer.put(RequestHeader{op, 0, object});
    return writer;
}

ServerChannel::Reply ServerChannel::call(const MessageWriter& message, int fd) {
    Reply reply;
    reply.status = kIOReturnNotResponding;
    uint8_t* buffer = nullptr;
    if (ReplyBuffer* scratch = ReplyBufferScratch::get()) {
        buffer = scratch->bytes.get();
    } else {
        // The thread's buffer has gone (a call made during teardown): the reply keeps one.
        reply.storage.reset(new uint8_t[kMaxMessageSize]);
        buffer = reply.storage.get();
    }
    size_t length = 0;
    {
        std::lock_guard lock(fLock);
        if (!fSocket.isValid() || fLost) {
            return reply;
        }
        if (const auto inBurst = send(message, fd)) {
            // In a sequence the server is awake from the second request on.
            if (*inBurst || Platform::ExchangeAwake::active()) {
                pollfd readable{fSocket.get(), POLLIN, 0};
                MessageSocket::pollBriefly(&readable, 1, kReplyWindow);
            }
            length = MessageSocket::receive(fSocket.get(), buffer, kMaxMessageSize, &reply.fd)
                         .valueOr(0);
            fLastReply = std::chrono::steady_clock::now();
        }
        if (length < sizeof(ReplyHeader)) {
            // The server has gone (or broke the protocol): nothing more can be asked.
            fLost = true;
            fSocket.reset();
            return reply;
        }
    }
    ReplyHeader header{};
    std::memcpy(&header, buffer, sizeof(header));
    reply.status = header.status;
    reply.fields = MessageReader(buffer + sizeof(header), length - sizeof(header));
    return reply;
}

void ServerChannel::post(const MessageWriter& message) {
    std::lock_guard lock(fLock);
    RequestHeader header{};
    if (!fSocket.isValid() || fLost || message.size() < sizeof(header)) {
        return;
    }
    std::memcpy(&header, message.data(), sizeof(header));
    header.flags = kRequestNoReply;
    const iovec parts[2] = {
        {&header, sizeof(header)},
        {const_cast<uint8_t*>(message.data()) + sizeof(header), message.size() - sizeof(header)}};
    if (!MessageSocket::send(fSocket.get(), parts, 2, -1)) {
        fLost = true;
        fSocket.reset();
    }
}

uint32_t ServerChannel::awakeWindow(std::chrono::steady_clock::duration pause) {
    if (!Platform::ExchangeAwake::active()) {
        fLastInSequence = false;
        return 0;
    }
    // The first request of a sequence knows no pause of its own yet.
    const auto expected = fLastInSequence ? 2 * pause : kFirstPauseInSequence;
    fLastInSequence = true;
    const auto window = std::clamp<std::chrono::steady_clock::duration>(expected, kBurstWindow,
                                                                        kLongestAwakeWindow);
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(window).count());
}

Platform::ErrorOr<bool> ServerChannel::send(const MessageWriter& message, int fd) {
    const auto pause = std::chrono::steady_clock::now() - fLastReply;
    const bool inBurst = pause < kBurstWindow;
    const uint32_t window = awakeWindow(pause);
    RequestHeader header{};
    if (message.size() < sizeof(header)) {
        TRY(MessageSocket::send(fSocket.get(), message.data(), message.size(), fd));
        return inBurst;
    }
    std::memcpy(&header, message.data(), sizeof(header));
    header.flags = (inBurst ? kRequestInBurst : 0) | (window << kAwakeWindowShift);
    const iovec parts[2] = {
        {&header, sizeof(header)},
        {const_cast<uint8_t*>(message.data()) + sizeof(header), message.size() - sizeof(header)}};
    TRY(MessageSocket::send(fSocket.get(), parts, 2, fd));
    return inBurst;
}

} // namespace IOKitServer
