/*
 * Keeps a device's place in the registry and its list of connections, and gives the defaults for
 * what a world may override: nothing refused, every peer allowed, properties unsupported. The list
 * holds plain pointers, so a connection must be removed before it is destroyed.
 */
#include "Device.h"

#include "RegistryEntry.h"
#include "UserClientConnection.h"

#include <algorithm>

namespace IOKitServer {

void Device::addConnection(UserClientConnection* connection) {
    fConnections.push_back(connection);
}

void Device::removeConnection(UserClientConnection* connection) {
    std::erase(fConnections, connection);
}

void Device::attach(std::shared_ptr<RegistryEntry> usbEntry) {
    fUSBEntry = std::move(usbEntry);
    fAttached = true;
    fUserClientServiceID = 0;
}

void Device::detach() {
    fAttached = false;
    fUSBEntry.reset();
    fUserClientServiceID = 0;
    fOpenedBy = 0;
}

size_t Device::openConnectionCount() const {
    return static_cast<size_t>(std::count_if(
        fConnections.begin(), fConnections.end(), [this](const UserClientConnection* c) {
            // Connections left from an earlier service stay listed but do not count: once service
            // 7 gives way to 9, those opened on 7 drop out. ID 0 means no service and matches
            // none.
            return c->serviceID() == fUserClientServiceID && fUserClientServiceID != 0;
        }));
}

int32_t Device::refusal(Op, double) {
    return kIOReturnSuccess;
}

bool Device::mayDrive(const PeerCredentials&) const {
    return true;
}

int32_t Device::setProperties(const PropertyValue&) {
    return kIOReturnUnsupported;
}

} // namespace IOKitServer
