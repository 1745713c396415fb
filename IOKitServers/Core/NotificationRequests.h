#pragma once

// Notification ports and the matching notifications a client adds on them.

namespace IOKitServer {

class RequestTable;

class NotificationRequests {
public:
    static void addHandlers(RequestTable& table);
};

} // namespace IOKitServer
