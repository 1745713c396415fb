#pragma once

// User-client connections: opening one on a service, its notification port, its mapped
// data queue and its external methods.

namespace IOKitServer {

class Device;
class RequestTable;
struct ClientSession;

class ConnectionRequests {
public:
    // Whether the session's peer may use `device`'s user client now.
    static bool mayDrive(const ClientSession& session, const Device& device);
    static void addHandlers(RequestTable& table);
};

} // namespace IOKitServer
