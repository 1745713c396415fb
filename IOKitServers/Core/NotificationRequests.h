#pragma once

// Notification ports and the matching notifications a client adds on them.

#include "Reply.h"
#include "Request.h"

namespace IOKitServer {

class RequestTable;
class Server;
struct ClientSession;

class NotificationRequests {
public:
    static void addHandlers(RequestTable& table);

private:
    static Reply createPort(Server& server, ClientSession& session, Request& request);
    static Reply destroyPort(Server& server, ClientSession& session, Request& request);
    static Reply addMatching(Server& server, ClientSession& session, Request& request);
    static Reply removeNotification(Server& server, ClientSession& session, Request& request);
};

} // namespace IOKitServer
