#pragma once

// A snapshot of registry entries, or the entries of a matching notification as they
// arrive. A notification's iterator is armed again once it has been drained.

#include <IOKit/client/NameKind.h>
#include <Mach/PortObject.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace IOKitClient {

class IteratorObject final : public Platform::Mach::PortObject {
public:
    IteratorObject(std::vector<uint64_t> ids, Generation generation, uint64_t notification = 0)
        : fIDs(std::move(ids)), fGeneration(generation), fNotification(notification) {}

    // The next entry ID, or 0 when drained.
    uint64_t next();
    void reset();
    // Adds arrivals; true when the iterator was armed, so that its callback must run.
    bool arrive(const std::vector<uint64_t>& ids);
    uint64_t notification() const { return fNotification; }
    // The generation of the entries it yields.
    Generation generation() const { return fGeneration; }

    // A notification's iterator going ends the notification in the server.
    void portNameDied(mach_port_name_t name) override;

private:
    std::mutex fLock;
    std::vector<uint64_t> fIDs;
    size_t fNext = 0;
    bool fArmed = false;
    Generation fGeneration;
    uint64_t fNotification;
};

} // namespace IOKitClient
