#pragma once

// User-client connections: opening one on a service, its notification port, its mapped
// data queue and its external methods.

#include "Reply.h"
#include "Request.h"

namespace IOKitServer {

class Device;
class RequestTable;
class Server;
class UserClientConnection;
struct ClientSession;

class ConnectionRequests {
public:
    // Whether the session's peer may use `device`'s user client now.
    static bool mayDrive(const ClientSession& session, const Device& device);
    static void addHandlers(RequestTable& table);

private:
    using DrivingHandler = Reply (*)(Server& server, const ClientSession& session,
                                     UserClientConnection& connection, Request& request);
    // A request that drives the user client of one of the session's connections: only
    // from a peer that may use the device now.
    template <DrivingHandler handler>
    static Reply driving(Server& server, ClientSession& session, Request& request);

    static Reply open(Server& server, ClientSession& session, Request& request);
    static Reply close(Server& server, ClientSession& session, Request& request);
    static Reply setNotificationPort(Server& server, const ClientSession& session,
                                     UserClientConnection& connection, Request& request);
    static Reply mapMemory(Server& server, const ClientSession& session,
                           UserClientConnection& connection, Request& request);
    static Reply callMethod(Server& server, const ClientSession& session,
                            UserClientConnection& connection, Request& request);
};

} // namespace IOKitServer
