#include "NotificationRequests.h"

#include "ClientSession.h"
#include "IDList.h"
#include "Server.h"

#include <sys/socket.h>

namespace IOKitServer {

namespace {

constexpr int kNotificationChannelBuffer = 1 << 20;

} // namespace

Reply NotificationRequests::handle(Server& server, ClientSession& session, Request& request) {
    const uint64_t object = request.header.object;
    switch (request.header.op) {
    case Op::NotificationPortCreate:
        return createPort(server, session, request);
    case Op::NotificationPortDestroy:
        session.notificationPorts.erase(object);
        std::erase_if(session.notifications,
                      [&](const auto& item) { return item.second.port == object; });
        return Reply();
    case Op::AddMatchingNotification:
        return addMatching(server, session, request);
    case Op::RemoveNotification:
        session.notifications.erase(object);
        return Reply();
    default:
        return Reply(kIOReturnUnsupported);
    }
}

Reply NotificationRequests::createPort(Server& server, ClientSession& session, Request& request) {
    if (!request.descriptor) {
        return Reply(kIOReturnBadArgument);
    }
    ResourceBounds::Usage more;
    more.descriptors = 1;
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

Reply NotificationRequests::addMatching(Server& server, ClientSession& session, Request& request) {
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
    notification.encodedSize = more.matchingBytes;
    auto matching = PropertyValue::decode(request.fields);
    if (!matching) {
        return Reply(kIOReturnBadArgument);
    }
    notification.matching = matching.releaseValue();
    notification.id = server.makeObjectID();
    Reply reply;
    reply.fields().put<uint64_t>(notification.id);
    putIDList(reply.fields(), server.registry().match(notification.matching));
    session.notifications[notification.id] = std::move(notification);
    return reply;
}

} // namespace IOKitServer
