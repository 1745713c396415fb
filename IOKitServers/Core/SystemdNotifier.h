#pragma once

// Tells a service manager that the server is ready: "READY=1" on the datagram socket
// named by NOTIFY_SOCKET (a path, or "@name" for the abstract namespace), when set.

#include <System/ErrorOr.h>

namespace IOKitServer {

class SystemdNotifier {
public:
    // Nothing to do without NOTIFY_SOCKET; an error when it names no socket that took
    // the word.
    static Platform::ErrorOr<void> notifyReady();
};

} // namespace IOKitServer
