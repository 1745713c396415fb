/*
 * Handles the requests that create and destroy notification ports and that add and remove matching
 * notifications on them. Ports and notifications live in the client's session, keyed by IDs from
 * the server, and a notification refers to its port by that ID. A port therefore has to be created
 * before a notification can be added on it, and destroying it takes its notifications along.
 */
#include "NotificationRequests.h"

#include "ClientSession.h"
#include "IDList.h"
#include "RequestTable.h"
#include "Server.h"

#include <sys/socket.h>

namespace IOKitServer {

namespace {

// 1 << 20 is 1048576 bytes, asked for as the send buffer of each port's socket; the kernel may
// grant less.
constexpr int kNotificationChannelBuffer = 1 << 20;

// An ID the session does not hold erases nothing and still gets a reply of success, as it does in
// removeNotification.
Reply destroyPort(Server&, ClientSession& session, Request& request) {
    const uint64_t port = request.header.object;
    session.notificationPorts.erase(port);
    std::erase_if(session.notifications,
                  [&](const auto& item) { return item.second.port == port; });
    return Reply();
}

Reply removeNotification(Server&, ClientSession& session, Request& request) {
    session.notifications.erase(request.header.object);
    return Reply();
}

Reply createPort(Server& server, ClientSession& session, Request& request) {
    if (!request.descriptor) {
        return Reply(kIOReturnBadArgument);
    }
    ResourceBounds::Usage more;
    more.descriptors = 1;
    // The bound is checked before the descriptor moves into the session, so a refused request
    // leaves the session as it was.
    if (!server.mayHold(session.peer, more)) {
        return Reply(kIOReturnNoResources);
    }
    const int size = kNotificationChannelBuffer;
    ::setsockopt(request.descriptor.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    const uint64_t id = server.makeObjectID();
    session.notificationPorts[id] = std::move(request.descriptor);
    Reply reply;
    reply.fields().put<uint64_t>(id);
    return reply;
}

Reply addMatching(Server& server, ClientSession& session, Request& request) {
    // The port is looked up in the sender's own session, so a port ID from another session is
    // refused here.
    if (session.notificationPorts.count(request.header.object) == 0) {
        return Reply(kIOReturnBadArgument);
    }
    // Judged by its size as sent, before it is decoded: decoded, a dictionary of many
    // small entries takes ten times as much.
    ResourceBounds::Usage more;
    more.notifications = 1;
    more.matchingBytes = request.fields.remaining();
    if (!session.peer.privileged && (more.matchingBytes > ResourceBounds::kMaxDictionaryBytes ||
                                     !server.mayHold(session.peer, more))) {
        return Reply(kIOReturnNoResources);
    }
    MatchingNotification notification;
    notification.port = request.header.object;
    // This is the size taken before decoding, the same number the bound above was checked with.
    notification.encodedSize = more.matchingBytes;
    auto matching = PropertyValue::decode(request.fields);
    if (!matching) {
        return Reply(kIOReturnBadArgument);
    }
    notification.matching = matching.releaseValue();
    notification.id = server.makeObjectID();
    Reply reply;
    reply.fields().put<uint64_t>(notification.id);
    // The reply carries the new ID and then the entries that match already, so the client learns
    // of those without waiting for a notification. This has to come before the move below, which
    // gives the dictionary away.
    putIDList(reply.fields(), server.registry().match(notification.matching));
    session.notifications[notification.id] = std::move(notification);
    return reply;
}

} // namespace

void NotificationRequests::addHandlers(RequestTable& table) {
    table.add(Op::NotificationPortCreate, createPort);
    table.add(Op::NotificationPortDestroy, destroyPort);
    table.add(Op::AddMatchingNotification, addMatching);
    table.add(Op::RemoveNotification, removeNotification);
}

} // namespace IOKitServer
