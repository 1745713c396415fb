#pragma once

// A client's request socket to the server: one request, one reply, taken in turn by
// the threads that share it. The lock is held only for the exchange itself.

#include <IOKit/protocol/MessageReader.h>
#include <IOKit/protocol/MessageWriter.h>
#include <IOKit/protocol/ServerProtocol.h>
#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace IOKitServer {

class ServerChannel {
public:
    // The socket path from IOKIT_SOCKET, else IOKIT_SIM_SOCKET, else the machine-wide
    // default.
    static std::string socketPath();

    // Connects and says hello; an error when the server is not there or not believed.
    Platform::ErrorOr<void> connect(const std::string& path);
    bool isConnected() const;

    // A reply as received: its status, a reader over its fields, and a descriptor that
    // came with it. The reader points into the thread's reply buffer: the reply is valid
    // until the caller's next request on the channel from the same thread. During the
    // thread's teardown, when that buffer has gone, the reply holds its own (`storage`).
    struct Reply {
        int32_t status = 0;
        MessageReader fields{nullptr, 0};
        Platform::FileDescriptor fd;
        std::unique_ptr<uint8_t[]> storage;
    };

    // Starts a request: a writer with the header already in it.
    static MessageWriter request(Op op, uint64_t object);
    // Sends `message` (with `fd`, when not -1) and waits for the reply. A lost server
    // gives kIOReturnNotResponding and leaves the channel disconnected for good.
    Reply call(const MessageWriter& message, int fd = -1);
    // Sends `message` with kRequestNoReply and goes on: for what a server that ends
    // connections itself (ServiceOpen's reply says so) needs to hear of but not answer.
    void post(const MessageWriter& message);

private:
    // Sends, with kRequestInBurst set when the request follows the last reply within
    // kBurstWindow; the value tells whether it does.
    Platform::ErrorOr<bool> send(const MessageWriter& message, int fd);
    // How long the server should look for the next request awake (microseconds, 0: not
    // at all), from the pause before this one; guarded by fLock.
    uint32_t awakeWindow(std::chrono::steady_clock::duration pause);

    mutable std::mutex fLock;
    Platform::FileDescriptor fSocket;
    bool fLost = false;
    // When the last reply came (guarded by fLock).
    std::chrono::steady_clock::time_point fLastReply;
    // Whether the last request was one of a sequence (guarded by fLock).
    bool fLastInSequence = false;
};

} // namespace IOKitServer
