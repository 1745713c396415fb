#pragma once

// Notification ports and the matching notifications a client adds on them.

#include "Reply.h"
#include "Request.h"

namespace IOKitServer {

class Server;
struct ClientSession;

class NotificationRequests {
public:
    static Reply handle(Server& server, ClientSession& session, Request& request);

private:
    static Reply createPort(Server& server, ClientSession& session, Request& request);
    static Reply addMatching(Server& server, ClientSession& session, Request& request);
};

} // namespace IOKitServer
