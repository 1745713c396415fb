#pragma once

// One physical device as the core serves it. A world makes one per device on its bus and
// keeps it across re-enumerations (its state, its driver's state); the core keeps the
// bookkeeping every world needs (where the device is in the registry, the connections
// opened on its user client, the exclusive USB open) and asks the world, through the
// virtual calls, for what only the world knows: its driver's external methods, the
// requests it refuses, the size of its data queues.

#include "ExternalMethod.h"
#include "PeerCredentials.h"

#include <IOKit/IOReturn.h>
#include <IOKit/protocol/PropertyValue.h>
#include <IOKit/protocol/ServerProtocol.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace IOKitServer {

class RegistryEntry;
class UserClientConnection;

class Device : public std::enable_shared_from_this<Device> {
public:
    explicit Device(uint32_t id) : fID(id) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    uint32_t id() const { return fID; }

    // Where the device is in the registry: the core's to keep (Server::arrive,
    // Server::replaceDriver, Server::depart); a world tells the Server, never the device.
    bool isAttached() const { return fAttached; }
    RegistryEntry* usbEntry() const { return fUSBEntry.get(); }
    // The registry entry ID of the user-client service now; 0 when there is none.
    uint64_t userClientServiceID() const { return fUserClientServiceID; }
    // On the bus as `usbEntry`, with no user-client service until one is set.
    void attach(std::shared_ptr<RegistryEntry> usbEntry);
    void setUserClientServiceID(uint64_t id) { fUserClientServiceID = id; }
    // Off the bus: no entry, no user-client service, no exclusive open.
    void detach();

    // Connections opened on this device's user client, live or not.
    void addConnection(UserClientConnection* connection);
    void removeConnection(UserClientConnection* connection);
    const std::vector<UserClientConnection*>& connections() const { return fConnections; }
    // Those opened on the user client the device has now.
    size_t openConnectionCount() const;

    // Exclusive USB open: the plug-in that holds the device open (0: none).
    uint64_t openedBy() const { return fOpenedBy; }
    void setOpenedBy(uint64_t plugin) { fOpenedBy = plugin; }

    // --- What the world provides ---
    // Asked before the core carries out a request that makes or uses something of the
    // device's (ServiceOpen, SetNotificationPort, MapMemory, PluginCreate,
    // PluginQueryInterface, PluginDestroy, USBDeviceOpen, USBDeviceReEnumerate):
    // kIOReturnSuccess to go on, or the status the request fails with (a bus that says
    // no, a fault staged on a simulated device). PluginDestroy is carried out whatever the answer;
    // the answer is its status.
    virtual int32_t refusal(Op request, double now);
    // The driver's external methods.
    virtual ExternalMethodResult callExternalMethod(const ExternalMethodCall& call) = 0;
    // IORegistryEntrySetCFProperties on the user-client service, a dictionary.
    virtual int32_t setProperties(const PropertyValue& properties);
    // Whether `peer` may use the driver's user client (open it, map its queue, call its
    // methods, send its service messages): asked on every such request, so a right taken
    // away takes effect at once. The core has let privileged peers through already.
    virtual bool mayDrive(const PeerCredentials& peer) const;
    // The mapped size of a connection's data queue, header included.
    virtual size_t dataQueueSize() const { return 16384; }

private:
    uint32_t fID;
    bool fAttached = false;
    std::shared_ptr<RegistryEntry> fUSBEntry;
    uint64_t fUserClientServiceID = 0;
    std::vector<UserClientConnection*> fConnections;
    uint64_t fOpenedBy = 0;
};

} // namespace IOKitServer
