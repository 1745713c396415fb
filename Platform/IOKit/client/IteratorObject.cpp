/*
 * Hands out entry IDs one at a time under a lock and paces a notification's callbacks: next() arms
 * the iterator on reaching the end, and arrive() disarms it as it queues more.
 */
#include <IOKit/client/IteratorObject.h>

#include <IOKit/client/IOKitConnection.h>

namespace IOKitClient {

uint64_t IteratorObject::next() {
    std::lock_guard lock(fLock);
    if (fNext < fIDs.size()) {
        return fIDs[fNext++];
    }
    // Drained: a notification fires again for the next arrivals.
    fIDs.clear();
    fNext = 0;
    fArmed = true;
    return 0;
}

void IteratorObject::reset() {
    std::lock_guard lock(fLock);
    fNext = 0;
}

bool IteratorObject::arrive(const std::vector<uint64_t>& ids) {
    std::lock_guard lock(fLock);
    fIDs.insert(fIDs.end(), ids.begin(), ids.end());
    // Read before disarming, so a second batch that comes before the next drain returns false.
    const bool fire = fArmed;
    fArmed = false;
    return fire;
}

void IteratorObject::portNameDied(mach_port_name_t) {
    if (fNotification != 0) {
        IOKitConnection::shared().callOn(
            fGeneration,
            IOKitServer::ServerChannel::request(IOKitServer::Op::RemoveNotification, fNotification),
            kIOReturnNoDevice);
    }
}

} // namespace IOKitClient
