#pragma once

// The server's socket, listening at a path: made with its folder, and the path removed
// again when the socket goes.

#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>

#include <string>

namespace IOKitServer {

class ListeningSocket {
public:
    ListeningSocket() = default;
    ~ListeningSocket();
    ListeningSocket(ListeningSocket&& other) noexcept;
    ListeningSocket& operator=(ListeningSocket&& other) noexcept;
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Creates the socket's folder if needed and listens on `path` (mode 0666); an error
    // when that fails or another server already answers there.
    static Platform::ErrorOr<ListeningSocket> open(const std::string& path);

    bool isValid() const { return fSocket.isValid(); }
    int get() const { return fSocket.get(); }

private:
    void close();

    Platform::FileDescriptor fSocket;
    std::string fPath;
};

} // namespace IOKitServer
