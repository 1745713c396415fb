#include "RequestDispatcher.h"

#include "ClientSession.h"
#include "ConnectionRequests.h"
#include "Device.h"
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

Reply RequestDispatcher::dispatch(Server& server, ClientSession& session, Request& request) {
    switch (request.header.op) {
    case Op::Hello:
        return hello(request);
    case Op::MatchServices:
    case Op::ConformsTo:
    case Op::GetClass:
    case Op::GetEntryID:
    case Op::CopyProperty:
    case Op::CopyProperties:
    case Op::GetChildren:
    case Op::GetDescendants:
    case Op::GetParent:
        return RegistryRequests::handle(server.registry(), request);
    case Op::SetProperties:
        return setProperties(server, session, request);
    case Op::NotificationPortCreate:
    case Op::NotificationPortDestroy:
    case Op::AddMatchingNotification:
    case Op::RemoveNotification:
        return NotificationRequests::handle(server, session, request);
    case Op::ServiceOpen:
    case Op::ServiceClose:
    case Op::SetNotificationPort:
    case Op::MapMemory:
    case Op::CallMethod:
        return ConnectionRequests::handle(server, session, request);
    case Op::PluginCreate:
    case Op::PluginQueryInterface:
    case Op::PluginDestroy:
    case Op::USBDeviceOpen:
    case Op::USBDeviceClose:
    case Op::USBDeviceReEnumerate:
    case Op::USBInterfaceOpen:
    case Op::USBInterfaceClose:
    case Op::USBInterfaceGetDevice:
        return USBPlugInRequests::handle(server, session, request);
    case Op::Command:
        return command(server, session, request);
    }
    return Reply(kIOReturnUnsupported);
}

Reply RequestDispatcher::setProperties(Server& server, const ClientSession& session,
                                       Request& request) {
    // A message to a driver's service is the driver's to keep: as much as any user may
    // send it, and from a user who may use the driver.
    if (session.peer.privileged) {
        return RegistryRequests::handle(server.registry(), request);
    }
    if (request.fields.remaining() > ResourceBounds::kMaxDictionaryBytes) {
        return Reply(kIOReturnNoResources);
    }
    const RegistryEntry* entry = server.registry().find(request.header.object);
    if (entry != nullptr && entry->role() == RegistryEntry::Role::UserClientService &&
        entry->device() != nullptr && !ConnectionRequests::mayDrive(session, *entry->device())) {
        return Reply(kIOReturnNotPrivileged);
    }
    return RegistryRequests::handle(server.registry(), request);
}

Reply RequestDispatcher::hello(Request& request) {
    (void)request.fields.get<uint32_t>();
    Reply reply;
    reply.fields().put<uint32_t>(kProtocolVersion);
    return reply;
}

Reply RequestDispatcher::command(Server& server, const ClientSession& session, Request& request) {
    MessageReader& in = request.fields;
    const uint32_t count = in.get<uint32_t>();
    std::vector<std::string> arguments;
    for (uint32_t i = 0; i < count && in.ok() && i < kMaxCommandArguments; ++i) {
        arguments.push_back(in.getString());
    }
    if (!in.ok()) {
        return Reply(kIOReturnBadArgument);
    }
    return server.world().command(session, arguments);
}

} // namespace IOKitServer
