#pragma once

// One client's connection to a device's user-client service: the data queue it mapped
// and the port it registered for "data available".

#include "DataQueueRegion.h"

#include <System/FileDescriptor.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace IOKitServer {

class Device;

class UserClientConnection {
public:
    UserClientConnection(uint64_t id, std::shared_ptr<Device> device, uint64_t serviceID);
    ~UserClientConnection();
    UserClientConnection(const UserClientConnection&) = delete;
    UserClientConnection& operator=(const UserClientConnection&) = delete;

    uint64_t id() const { return fID; }
    Device& device() const { return *fDevice; }
    const std::shared_ptr<Device>& sharedDevice() const { return fDevice; }
    // The registry entry ID of the service this connection was opened on.
    uint64_t serviceID() const { return fServiceID; }
    // True while that service is still in the registry.
    bool isLive() const;

    void setNotificationPort(Platform::FileDescriptor channel, uint64_t reference);
    // The client's end of the pair it handed over at the open: closed when the connection
    // ends, which is how the client learns it without asking.
    void setEnding(Platform::FileDescriptor ending) { fEnding = std::move(ending); }
    // The service has gone: the client may stop asking. Calls still answer, not attached.
    void end() { fEnding.reset(); }
    // The queue, made on first use with `size` bytes.
    Platform::ErrorOr<DataQueueRegion*> queue(size_t size);
    bool hasQueue() const { return fQueue != nullptr; }

    // What the connection keeps open for its client: the port and the queue's memory.
    size_t descriptorCount() const {
        return (fNotificationChannel.isValid() ? 1 : 0) + (fQueue ? 1 : 0);
    }
    size_t queueBytes() const { return fQueue ? fQueue->size() : 0; }
    bool hasNotificationPort() const { return fNotificationChannel.isValid(); }

    // Enqueues the entries and notifies once if the queue went from empty to non-empty.
    // Entries that do not fit are dropped, as a full queue drops them.
    void post(const std::vector<std::vector<uint8_t>>& entries);

private:
    void notify();

    uint64_t fID;
    std::shared_ptr<Device> fDevice;
    uint64_t fServiceID;
    Platform::FileDescriptor fNotificationChannel;
    Platform::FileDescriptor fEnding;
    uint64_t fReference = 0;
    std::unique_ptr<DataQueueRegion> fQueue;
};

} // namespace IOKitServer
