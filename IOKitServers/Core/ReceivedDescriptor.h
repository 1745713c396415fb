#pragma once

// A descriptor that came with a client's request. The protocol passes only its own kind
// of socket (a connected UNIX-domain SOCK_SEQPACKET socket, for notifications); anything
// else is dropped at once, and dropped so that closing it cannot hold the server's loop:
// the last close of a socket with a linger time waits that long for its data to go.

#include <System/FileDescriptor.h>

namespace IOKitServer {

class ReceivedDescriptor {
public:
    // A UNIX-domain SOCK_SEQPACKET socket, as the protocol's ports are.
    static bool isPortSocket(int descriptor);
    // Closes `descriptor` without waiting on it; it is invalid afterwards.
    static void drop(Platform::FileDescriptor& descriptor);
};

} // namespace IOKitServer
