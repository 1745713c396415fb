#pragma once

// Serves one request of the protocol by its operation, from one table that each family of
// requests fills with its handlers; a world's commands go to the world.

#include "Reply.h"
#include "Request.h"
#include "RequestTable.h"

namespace IOKitServer {

class Server;
struct ClientSession;

class RequestDispatcher {
public:
    static Reply dispatch(Server& server, ClientSession& session, Request& request);
    // Every family's handlers, made once.
    static const RequestTable& table();

private:
    static Reply hello(Server& server, ClientSession& session, Request& request);
    static Reply command(Server& server, ClientSession& session, Request& request);
};

} // namespace IOKitServer
