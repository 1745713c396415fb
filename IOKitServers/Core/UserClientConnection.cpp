#include "UserClientConnection.h"

#include "Device.h"

#include <sys/socket.h>

namespace IOKitServer {

UserClientConnection::UserClientConnection(uint64_t id, std::shared_ptr<Device> device,
                                           uint64_t serviceID)
    : fID(id), fDevice(std::move(device)), fServiceID(serviceID) {
    fDevice->addConnection(this);
}

UserClientConnection::~UserClientConnection() {
    fDevice->removeConnection(this);
}

bool UserClientConnection::isLive() const {
    return fServiceID != 0 && fDevice->isAttached() && fDevice->userClientServiceID() == fServiceID;
}

void UserClientConnection::setNotificationPort(Platform::FileDescriptor channel,
                                               uint64_t reference) {
    fNotificationChannel = std::move(channel);
    fReference = reference;
}

Platform::ErrorOr<DataQueueRegion*> UserClientConnection::queue(size_t size) {
    if (!fQueue) {
        fQueue = TRY(DataQueueRegion::create(size));
    }
    return fQueue.get();
}

void UserClientConnection::post(const std::vector<std::vector<uint8_t>>& entries) {
    if (!fQueue) {
        return;
    }
    bool wake = false;
    for (const auto& entry : entries) {
        // An entry that does not fit is dropped, as a full queue drops it.
        const auto becameNonEmpty =
            fQueue->enqueue(entry.data(), static_cast<uint32_t>(entry.size()));
        wake = wake || becameNonEmpty.valueOr(false);
    }
    if (wake) {
        notify();
    }
}

void UserClientConnection::notify() {
    if (!fNotificationChannel.isValid()) {
        return;
    }
    // Never block the server on a client that does not read: a full channel already
    // holds a pending wake-up.
    const uint8_t byte = 1;
    (void)::send(fNotificationChannel.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace IOKitServer
