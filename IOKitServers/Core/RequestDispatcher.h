#pragma once

// Routes one request of the protocol to the handlers of its group; a world's commands go
// to the world.

#include "Reply.h"
#include "Request.h"

namespace IOKitServer {

class Server;
struct ClientSession;

class RequestDispatcher {
public:
    static Reply dispatch(Server& server, ClientSession& session, Request& request);

private:
    static Reply hello(Request& request);
    static Reply setProperties(Server& server, const ClientSession& session, Request& request);
    static Reply command(Server& server, const ClientSession& session, Request& request);
};

} // namespace IOKitServer
