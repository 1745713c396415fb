/*
 * Serves the requests on user-client connections. Opening one checks the service, the peer's right
 * and its resource bounds, then files the connection in the session under a new ID, which later
 * requests name. Setting the port, mapping the queue and calling a method all pass through one
 * wrapper that finds the connection and checks the right again; closing does not. Bounds and the
 * device's own refusal, where they apply, are asked before anything is made or handed over.
 */
#include "ConnectionRequests.h"

#include "ClientSession.h"
#include "Device.h"
#include "RequestTable.h"
#include "Server.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace IOKitServer {

namespace {

using DrivingHandler = Reply (*)(Server& server, const ClientSession& session,
                                 UserClientConnection& connection, Request& request);

// A request that drives the user client of one of the session's connections: only from a
// peer that may use the device now.
template <DrivingHandler handler>
Reply driving(Server& server, ClientSession& session, Request& request) {
    // The lookup covers this session's connections only, so an ID belonging to another client
    // fails just like one that never existed.
    const auto it = session.connections.find(request.header.object);
    if (it == session.connections.end()) {
        return Reply(kIOReturnBadArgument);
    }
    UserClientConnection& connection = *it->second;
    // Checked on each request, not just at opening: a peer that has since lost the right keeps its
    // connection but can no longer use it.
    if (!ConnectionRequests::mayDrive(session, connection.device())) {
        return Reply(kIOReturnNotPrivileged);
    }
    return handler(server, session, connection, request);
}

// Registered without the `driving` wrapper, so a peer that may no longer use the device can still
// close what it opened. Erasing destroys the connection; closing the same ID twice gives
// kIOReturnBadArgument the second time.
Reply closeConnection(Server&, ClientSession& session, Request& request) {
    return Reply(session.connections.erase(request.header.object) != 0 ? kIOReturnSuccess
                                                                       : kIOReturnBadArgument);
}

// Each check has its own status, and the first that fails decides the answer. Nothing is made or
// stored until all have passed, so a failed open leaves the session as it was.
Reply openConnection(Server& server, ClientSession& session, Request& request) {
    const uint32_t type = request.fields.get<uint32_t>();
    RegistryEntry* entry = server.registry().find(request.header.object);
    if (entry == nullptr) {
        return Reply(kIOReturnNoDevice);
    }
    if (entry->role() != RegistryEntry::Role::UserClientService) {
        return Reply(kIOReturnUnsupported);
    }
    // A registry entry can be found while its device is gone, so both the pointer and the
    // attachment are checked before the device is used below.
    Device* device = entry->device();
    if (device == nullptr || !device->isAttached()) {
        return Reply(kIOReturnNoDevice);
    }
    if (type != 0) {
        return Reply(kIOReturnBadArgument);
    }
    if (!ConnectionRequests::mayDrive(session, *device)) {
        return Reply(kIOReturnNotPrivileged);
    }
    ResourceBounds::Usage more;
    more.connections = 1;
    if (!server.mayHold(session.peer, more)) {
        return Reply(kIOReturnNoResources);
    }
    // Asked after the core's own checks, so the device hears only of opens that would otherwise
    // succeed.
    if (const int32_t refused = device->refusal(Op::ServiceOpen, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    const uint64_t id = server.makeObjectID();
    // The connection shares ownership of the device, and records the service entry it was opened
    // on, which is what Device::openConnectionCount compares.
    auto connection =
        std::make_unique<UserClientConnection>(id, device->shared_from_this(), entry->id());
    // Only ever closed; but what a client hands over is kept only if it is what the
    // protocol says, a socket.
    struct stat handed {};
    const bool tellsEnding = request.descriptor.isValid() &&
                             ::fstat(request.descriptor.get(), &handed) == 0 &&
                             S_ISSOCK(handed.st_mode);
    // Any other descriptor stays with the request and the open still succeeds; the last reply
    // field, 1 or 0, tells the client whether its socket was kept.
    if (tellsEnding) {
        connection->setEnding(std::move(request.descriptor));
    }
    session.connections[id] = std::move(connection);
    Reply reply;
    reply.fields().put<uint64_t>(id);
    reply.fields().put<uint32_t>(tellsEnding ? 1 : 0);
    return reply;
}

Reply setNotificationPort(Server& server, const ClientSession& session,
                          UserClientConnection& connection, Request& request) {
    const uint32_t type = request.fields.get<uint32_t>();
    const uint64_t reference = request.fields.get<uint64_t>();
    if (!connection.isLive()) {
        return Reply(kIOReturnNotAttached);
    }
    if (type != 1 || !request.descriptor) {
        return Reply(kIOReturnBadArgument);
    }
    ResourceBounds::Usage more;
    // Replacing a port takes no further descriptor, so a client at its limit can still change the
    // one it has.
    more.descriptors = connection.hasNotificationPort() ? 0 : 1;
    if (!server.mayHold(session.peer, more)) {
        return Reply(kIOReturnNoResources);
    }
    if (const int32_t refused = connection.device().refusal(Op::SetNotificationPort, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    // The descriptor is moved only here; on the earlier returns it remains the request's.
    connection.setNotificationPort(std::move(request.descriptor), reference);
    return Reply();
}

Reply mapMemory(Server& server, const ClientSession& session, UserClientConnection& connection,
                Request& request) {
    const uint32_t type = request.fields.get<uint32_t>();
    if (!connection.isLive()) {
        return Reply(kIOReturnNotAttached);
    }
    if (type != 0) {
        return Reply(kIOReturnBadArgument);
    }
    // Only the first mapping is counted against the peer: one descriptor plus the queue's bytes,
    // 16384 unless the device overrides dataQueueSize(). Mapping again adds nothing.
    if (!connection.hasQueue()) {
        ResourceBounds::Usage more;
        more.descriptors = 1;
        more.queueBytes = connection.device().dataQueueSize();
        if (!server.mayHold(session.peer, more)) {
            return Reply(kIOReturnNoMemory);
        }
    }
    if (const int32_t refused = connection.device().refusal(Op::MapMemory, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    const auto made = connection.queue(connection.device().dataQueueSize());
    if (!made) {
        return Reply(kIOReturnNoMemory);
    }
    const DataQueueRegion* queue = *made;
    Reply reply;
    // The client needs the size to map the whole region; the descriptor travels beside the fields,
    // not among them.
    reply.fields().put<uint64_t>(queue->size());
    reply.attach(queue->descriptor());
    return reply;
}

Reply callMethod(Server& server, const ClientSession&, UserClientConnection& connection,
                 Request& request) {
    MessageReader& in = request.fields;
    const MethodCall call = in.get<MethodCall>();
    // The counts come from the client, so they are bounded before they are multiplied into byte
    // lengths or used to fill the fixed array below.
    if (call.scalarInputCount > kMaxScalarCount || call.structureInputSize > kMaxStructureSize ||
        call.scalarOutputCapacity > kMaxScalarCount) {
        return Reply(kIOReturnBadArgument);
    }
    const auto* scalarBytes = in.getBytes(call.scalarInputCount * sizeof(uint64_t));
    const uint8_t* structure = in.getBytes(call.structureInputSize);
    // One check covers the call header and both reads: a message shorter than its counts claim is
    // rejected before its bytes are used.
    if (!in.ok()) {
        return Reply(kIOReturnBadArgument);
    }
    // Copied out because bytes inside a message need not be aligned for uint64_t. Three scalars
    // take 24 bytes, and the rest of the array stays zero.
    uint64_t scalars[kMaxScalarCount] = {};
    if (call.scalarInputCount > 0) {
        std::memcpy(scalars, scalarBytes, call.scalarInputCount * sizeof(uint64_t));
    }
    // Liveness is passed along rather than checked here, so the device decides what a call on a
    // dead connection returns.
    const ExternalMethodResult result = connection.device().callExternalMethod(
        {call, scalars, structure, connection.isLive(), server.now()});
    // A driver never answers more than the caller has room for.
    const uint32_t scalarCount = std::min(result.scalarCount, call.scalarOutputCapacity);
    // The client's structure capacity was not bounded above, so the protocol's maximum is applied
    // here too: a 100-byte result with room for 64 sends 64.
    const uint64_t structureSize = std::min<uint64_t>(
        {result.structure.size(), call.structureOutputCapacity, kMaxStructureSize});
    Reply reply(result.status);
    // The sizes precede the data and are the clamped ones, matching the bytes that follow. They
    // are sent whatever the status, so a failing call can still return output.
    reply.fields().put(MethodResult{scalarCount, 0, structureSize});
    reply.fields().putBytes(result.scalars, scalarCount * sizeof(uint64_t));
    reply.fields().putBytes(result.structure.data(), structureSize);
    return reply;
}

} // namespace

bool ConnectionRequests::mayDrive(const ClientSession& session, const Device& device) {
    // A privileged peer passes without the device being asked.
    return session.peer.privileged || device.mayDrive(session.peer);
}

void ConnectionRequests::addHandlers(RequestTable& table) {
    table.add(Op::ServiceOpen, openConnection);
    table.add(Op::ServiceClose, closeConnection);
    table.add(Op::SetNotificationPort, driving<setNotificationPort>);
    table.add(Op::MapMemory, driving<mapMemory>);
    table.add(Op::CallMethod, driving<callMethod>);
}

} // namespace IOKitServer
