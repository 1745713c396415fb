#pragma once

// The registry's requests: matching, an entry's class, ID, properties and neighbours,
// and properties set on a user-client service.

namespace IOKitServer {

class RequestTable;

class RegistryRequests {
public:
    static void addHandlers(RequestTable& table);
};

} // namespace IOKitServer
