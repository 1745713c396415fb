#include "USBPlugInRequests.h"

#include "ClientSession.h"
#include "Device.h"
#include "RequestTable.h"
#include "Server.h"
#include "World.h"

#include <cstring>

namespace IOKitServer {

namespace {

constexpr uint8_t kDeviceUserClientType[16] = {0x9D, 0xC7, 0xB7, 0x80, 0x9E, 0xC0, 0x11, 0xD4,
                                               0xA5, 0x4F, 0x00, 0x0A, 0x27, 0x05, 0x28, 0x61};
constexpr uint8_t kDevice187[16] = {0x3C, 0x9E, 0xE1, 0xEB, 0x24, 0x02, 0x11, 0xB2,
                                    0x8E, 0x7E, 0x00, 0x0A, 0x27, 0x80, 0x1E, 0x86};
constexpr uint8_t kInterface183[16] = {0x1C, 0x43, 0x83, 0x56, 0x74, 0xC4, 0x11, 0xD5,
                                       0x92, 0xE6, 0x00, 0x0A, 0x27, 0x80, 0x1E, 0x86};

// The plug-in's device is still the one it was made for, not gone or re-enumerated.
bool isLive(const USBPlugIn& plugin) {
    const Device& device = *plugin.device;
    return device.isAttached() && device.usbEntry() != nullptr &&
           device.usbEntry()->id() == plugin.serviceID;
}

using PluginHandler = Reply (*)(Server& server, ClientSession& session,
                                const std::shared_ptr<USBPlugIn>& plugin, Request& request);

// What a request on a plug-in needs before its handler runs.
enum class Needs {
    Plugin,                 // one of the session's plug-ins
    LiveDevice,             // and its device still the one it was made for
    PrivilegeAndLiveDevice, // and, before that, a privileged peer
};

template <PluginHandler handler, Needs needs>
Reply onPlugin(Server& server, ClientSession& session, Request& request) {
    const auto it = session.plugins.find(request.header.object);
    if (it == session.plugins.end()) {
        return Reply(kIOReturnBadArgument);
    }
    // The handler may end the plug-in's place in the session.
    const std::shared_ptr<USBPlugIn> plugin = it->second;
    // Holding a device open shuts every other client out of it, and a re-enumeration
    // resets it (a hub: everything below it): on Linux both need the device's usbfs node,
    // which is root's.
    if (needs == Needs::PrivilegeAndLiveDevice && !session.peer.privileged) {
        return Reply(kIOReturnNotPrivileged);
    }
    if (needs != Needs::Plugin && !isLive(*plugin)) {
        return Reply(kIOReturnNoDevice);
    }
    return handler(server, session, plugin, request);
}

Reply create(Server& server, ClientSession& session, Request& request) {
    const uint8_t* type = request.fields.getBytes(16);
    RegistryEntry* entry = server.registry().find(request.header.object);
    if (entry == nullptr) {
        return Reply(kIOReturnNoDevice);
    }
    if (type == nullptr || std::memcmp(type, kDeviceUserClientType, 16) != 0 ||
        entry->role() != RegistryEntry::Role::USBDevice) {
        return Reply(kIOReturnUnsupported);
    }
    Device* device = entry->device();
    if (device == nullptr || !device->isAttached()) {
        return Reply(kIOReturnNoDevice);
    }
    ResourceBounds::Usage more;
    more.plugins = 1;
    if (!server.mayHold(session.peer, more)) {
        return Reply(kIOReturnNoResources);
    }
    if (const int32_t refused = device->refusal(Op::PluginCreate, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    auto plugin = std::make_shared<USBPlugIn>();
    plugin->id = server.makeObjectID();
    plugin->device = device->shared_from_this();
    plugin->serviceID = entry->id();
    session.plugins[plugin->id] = plugin;
    Reply reply;
    reply.fields().put<uint64_t>(plugin->id);
    return reply;
}

Reply queryInterface(Server& server, ClientSession&, const std::shared_ptr<USBPlugIn>& plugin,
                     Request& request) {
    const uint8_t* uuid = request.fields.getBytes(16);
    Reply reply;
    if (plugin->device->refusal(Op::PluginQueryInterface, server.now()) != kIOReturnSuccess ||
        uuid == nullptr) {
        reply.fields().put<uint32_t>(static_cast<uint32_t>(InterfaceKind::None));
        return reply.setStatus(kIOReturnUnsupported);
    }
    InterfaceKind kind = InterfaceKind::None;
    if (std::memcmp(uuid, kDevice187, 16) == 0) {
        kind = InterfaceKind::USBDevice187;
    } else if (std::memcmp(uuid, kInterface183, 16) == 0) {
        kind = InterfaceKind::USBInterface183;
    }
    reply.fields().put<uint32_t>(static_cast<uint32_t>(kind));
    return reply.setStatus(kind == InterfaceKind::None ? kIOReturnUnsupported : kIOReturnSuccess);
}

Reply destroy(Server& server, ClientSession& session, const std::shared_ptr<USBPlugIn>& plugin,
              Request&) {
    Device& device = *plugin->device;
    if (plugin->deviceOpen && device.openedBy() == plugin->id) {
        device.setOpenedBy(0);
    }
    session.plugins.erase(plugin->id);
    return Reply(device.refusal(Op::PluginDestroy, server.now()));
}

Reply openDevice(Server& server, ClientSession&, const std::shared_ptr<USBPlugIn>& plugin,
                 Request&) {
    Device& device = *plugin->device;
    if (const int32_t refused = device.refusal(Op::USBDeviceOpen, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    if ((device.openedBy() != 0 && device.openedBy() != plugin->id) || plugin->deviceOpen) {
        return Reply(kIOReturnExclusiveAccess);
    }
    device.setOpenedBy(plugin->id);
    plugin->deviceOpen = true;
    return Reply();
}

Reply closeDevice(Server&, ClientSession&, const std::shared_ptr<USBPlugIn>& plugin, Request&) {
    if (!plugin->deviceOpen) {
        return Reply(kIOReturnNotOpen);
    }
    plugin->deviceOpen = false;
    plugin->device->setOpenedBy(0);
    return Reply();
}

// Opening the interface twice, or closing it when it is not open, is refused.
template <bool open>
Reply setInterfaceOpen(Server&, ClientSession&, const std::shared_ptr<USBPlugIn>& plugin,
                       Request&) {
    if (plugin->interfaceOpen == open) {
        return Reply(open ? kIOReturnExclusiveAccess : kIOReturnNotOpen);
    }
    plugin->interfaceOpen = open;
    return Reply();
}

Reply interfaceDevice(Server&, ClientSession&, const std::shared_ptr<USBPlugIn>& plugin, Request&) {
    Reply reply;
    reply.fields().put<uint64_t>(plugin->serviceID);
    return reply;
}

// Answered later when the world re-enumerates off the server's thread.
Reply reenumerate(Server& server, ClientSession& client, const std::shared_ptr<USBPlugIn>& plugin,
                  Request& request) {
    (void)request.fields.get<uint32_t>(); // the options, none of which changes anything
    if (!plugin->deviceOpen) {
        return Reply(kIOReturnNotOpen);
    }
    // The plug-in's hold on the device may be the last one, and the plug-in may go while
    // the world carries this out: keep both.
    const std::shared_ptr<Device> device = plugin->device;
    const uint64_t session = client.id;
    const auto finish = [&server, plugin, device](int32_t status) {
        if (status == kIOReturnSuccess) {
            plugin->deviceOpen = false;
            server.world().reenumerate(*device);
        }
        return Reply(status);
    };
    if (const int32_t refused = device->refusal(Op::USBDeviceReEnumerate, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    if (server.world().reenumerateLater(*device, [&server, session, finish](int32_t status) {
            server.sendReply(session, finish(status));
        })) {
        return Reply::later();
    }
    return finish(kIOReturnSuccess);
}

} // namespace

void USBPlugInRequests::addHandlers(RequestTable& table) {
    table.add(Op::PluginCreate, create);
    table.add(Op::PluginQueryInterface, onPlugin<queryInterface, Needs::Plugin>);
    table.add(Op::PluginDestroy, onPlugin<destroy, Needs::Plugin>);
    table.add(Op::USBDeviceOpen, onPlugin<openDevice, Needs::PrivilegeAndLiveDevice>);
    table.add(Op::USBDeviceClose, onPlugin<closeDevice, Needs::LiveDevice>);
    table.add(Op::USBDeviceReEnumerate, onPlugin<reenumerate, Needs::PrivilegeAndLiveDevice>);
    table.add(Op::USBInterfaceOpen, onPlugin<setInterfaceOpen<true>, Needs::LiveDevice>);
    table.add(Op::USBInterfaceClose, onPlugin<setInterfaceOpen<false>, Needs::LiveDevice>);
    table.add(Op::USBInterfaceGetDevice, onPlugin<interfaceDevice, Needs::LiveDevice>);
}

} // namespace IOKitServer
