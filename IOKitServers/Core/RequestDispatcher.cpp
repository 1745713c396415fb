/*
 * Routes a request to its handler through a table indexed by operation, answers Op::Hello itself
 * with the protocol version, and hands command arguments to the world. dispatch is the way in: its
 * first use builds the table, and later requests share it unchanged.
 */
#include "RequestDispatcher.h"

#include "ConnectionRequests.h"
#include "NotificationRequests.h"
#include "RegistryRequests.h"
#include "Server.h"
#include "USBPlugInRequests.h"
#include "World.h"

#include <string>
#include <vector>

namespace IOKitServer {

namespace {

constexpr uint32_t kMaxCommandArguments = 4096;

} // namespace

const RequestTable& RequestDispatcher::table() {
    static const RequestTable kTable = [] {
        RequestTable table;
        table.add(Op::Hello, hello);
        RegistryRequests::addHandlers(table);
        NotificationRequests::addHandlers(table);
        ConnectionRequests::addHandlers(table);
        USBPlugInRequests::addHandlers(table);
        table.add(Op::Command, command);
        return table;
    }();
    return kTable;
}

Reply RequestDispatcher::dispatch(Server& server, ClientSession& session, Request& request) {
    return table().dispatch(server, session, request);
}

Reply RequestDispatcher::hello(Server&, ClientSession&, Request& request) {
    (void)request.fields.get<uint32_t>();
    Reply reply;
    reply.fields().put<uint32_t>(kProtocolVersion);
    return reply;
}

Reply RequestDispatcher::command(Server& server, ClientSession& session, Request& request) {
    MessageReader& in = request.fields;
    const uint32_t count = in.get<uint32_t>();
    std::vector<std::string> arguments;
    // The count is only the client's claim, so reading stops at the first string that fails. A
    // message holding fewer strings than it announced gets kIOReturnBadArgument, and its command
    // never reaches the world.
    for (uint32_t i = 0; i < count && in.ok() && i < kMaxCommandArguments; ++i) {
        arguments.push_back(in.getString());
    }
    if (!in.ok()) {
        return Reply(kIOReturnBadArgument);
    }
    return server.world().command(session, arguments);
}

} // namespace IOKitServer
