#pragma once

// The protocol's operations and their handlers, one handler an operation: each family of
// requests (RegistryRequests, NotificationRequests, ConnectionRequests, USBPlugInRequests)
// adds its own, and the dispatcher serves a request by its operation alone.

#include "Reply.h"
#include "Request.h"

#include <array>
#include <cstddef>

namespace IOKitServer {

class Server;
struct ClientSession;

class RequestTable {
public:
    using Handler = Reply (*)(Server& server, ClientSession& session, Request& request);

    // One handler an operation; a second for the same one (a fault in the families)
    // stops the program.
    void add(Op op, Handler handler);
    bool handles(Op op) const { return handlerOf(op) != nullptr; }
    // Unsupported for an operation that no family handles (a newer client's, or none).
    Reply dispatch(Server& server, ClientSession& session, Request& request) const;

private:
    Handler handlerOf(Op op) const;

    // Op::Command is the protocol's last operation.
    static constexpr size_t kSlots = static_cast<size_t>(Op::Command) + 1;
    std::array<Handler, kSlots> fHandlers{};
};

} // namespace IOKitServer
