#include "USBPlugInRequests.h"

#include "ClientSession.h"
#include "Device.h"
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

} // namespace

Reply USBPlugInRequests::handle(Server& server, ClientSession& session, Request& request) {
    if (request.header.op == Op::PluginCreate) {
        return create(server, session, request);
    }
    const auto it = session.plugins.find(request.header.object);
    if (it == session.plugins.end()) {
        return Reply(kIOReturnBadArgument);
    }
    switch (request.header.op) {
    case Op::PluginQueryInterface:
        return queryInterface(server, *it->second, request);
    case Op::PluginDestroy:
        return destroy(server, session, request.header.object);
    case Op::USBDeviceReEnumerate:
        (void)request.fields.get<uint32_t>();
        // A reset needs the device's usbfs node, which is root's (see onDevice).
        if (!session.peer.privileged) {
            return Reply(kIOReturnNotPrivileged);
        }
        return isLive(*it->second) ? reenumerate(server, session.id, it->second)
                                   : Reply(kIOReturnNoDevice);
    default:
        return onDevice(server, session, *it->second, request);
    }
}

Reply USBPlugInRequests::create(Server& server, ClientSession& session, Request& request) {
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

Reply USBPlugInRequests::queryInterface(Server& server, USBPlugIn& plugin, Request& request) {
    const uint8_t* uuid = request.fields.getBytes(16);
    Reply reply;
    if (plugin.device->refusal(Op::PluginQueryInterface, server.now()) != kIOReturnSuccess ||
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

Reply USBPlugInRequests::destroy(Server& server, ClientSession& session, uint64_t id) {
    const std::shared_ptr<USBPlugIn> plugin = session.plugins.at(id);
    Device& device = *plugin->device;
    if (plugin->deviceOpen && device.openedBy() == plugin->id) {
        device.setOpenedBy(0);
    }
    session.plugins.erase(id);
    return Reply(device.refusal(Op::PluginDestroy, server.now()));
}

Reply USBPlugInRequests::onDevice(Server& server, const ClientSession& session, USBPlugIn& plugin,
                                  Request& request) {
    const bool live = isLive(plugin);
    // Holding a device open shuts every other client out of it, and a re-enumeration
    // resets it (a hub: everything below it): on Linux both need the device's usbfs node,
    // which is root's.
    if ((request.header.op == Op::USBDeviceOpen || request.header.op == Op::USBDeviceReEnumerate) &&
        !session.peer.privileged) {
        return Reply(kIOReturnNotPrivileged);
    }
    Reply reply;
    switch (request.header.op) {
    case Op::USBDeviceOpen:
        return live ? openDevice(server, plugin) : Reply(kIOReturnNoDevice);
    case Op::USBDeviceClose:
        if (!live) {
            return Reply(kIOReturnNoDevice);
        }
        if (!plugin.deviceOpen) {
            return Reply(kIOReturnNotOpen);
        }
        plugin.deviceOpen = false;
        plugin.device->setOpenedBy(0);
        return reply;
    case Op::USBInterfaceOpen:
        if (!live) {
            return Reply(kIOReturnNoDevice);
        }
        if (plugin.interfaceOpen) {
            return Reply(kIOReturnExclusiveAccess);
        }
        plugin.interfaceOpen = true;
        return reply;
    case Op::USBInterfaceClose:
        if (!live) {
            return Reply(kIOReturnNoDevice);
        }
        if (!plugin.interfaceOpen) {
            return Reply(kIOReturnNotOpen);
        }
        plugin.interfaceOpen = false;
        return reply;
    case Op::USBInterfaceGetDevice:
        if (!live) {
            return Reply(kIOReturnNoDevice);
        }
        reply.fields().put<uint64_t>(plugin.serviceID);
        return reply;
    default:
        return Reply(kIOReturnUnsupported);
    }
}

Reply USBPlugInRequests::openDevice(Server& server, USBPlugIn& plugin) {
    Device& device = *plugin.device;
    if (const int32_t refused = device.refusal(Op::USBDeviceOpen, server.now());
        refused != kIOReturnSuccess) {
        return Reply(refused);
    }
    if ((device.openedBy() != 0 && device.openedBy() != plugin.id) || plugin.deviceOpen) {
        return Reply(kIOReturnExclusiveAccess);
    }
    device.setOpenedBy(plugin.id);
    plugin.deviceOpen = true;
    return Reply();
}

Reply USBPlugInRequests::reenumerate(Server& server, uint64_t session,
                                     const std::shared_ptr<USBPlugIn>& plugin) {
    if (!plugin->deviceOpen) {
        return Reply(kIOReturnNotOpen);
    }
    // The plug-in's hold on the device may be the last one, and the plug-in may go while
    // the world carries this out: keep both.
    const std::shared_ptr<Device> device = plugin->device;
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

} // namespace IOKitServer
