#pragma once

// Tells a service manager that the server is ready: "READY=1" on the datagram socket
// named by NOTIFY_SOCKET (a path, or "@name" for the abstract namespace), when set.

namespace IOKitServer {

class SystemdNotifier {
public:
    static bool notifyReady();
};

} // namespace IOKitServer
