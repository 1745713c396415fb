#pragma once

// What the port names of the I/O Kit client stand for. Each object is held by the
// process's name space; looking a name up keeps its object alive for the caller.

#include <Mach/PortObject.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace IOKitClient {

// The families of names, as keys in the name space.
enum NameKind : uint32_t {
    kRegistryEntryKind = 1,
    kConnectionKind = 2,
    kMasterPortKind = 3,
};

class RegistryEntryObject final : public Platform::Mach::PortObject {
public:
    explicit RegistryEntryObject(uint64_t id) : fID(id) {}
    // The simulator's registry entry ID.
    uint64_t id() const { return fID; }

private:
    uint64_t fID;
};

class MasterPortObject final : public Platform::Mach::PortObject {};

// A snapshot of registry entries, or the entries of a matching notification as they
// arrive. A notification's iterator is armed again once it has been drained.
class IteratorObject final : public Platform::Mach::PortObject {
public:
    explicit IteratorObject(std::vector<uint64_t> ids, uint64_t notification = 0)
        : fIDs(std::move(ids)), fNotification(notification) {}
    ~IteratorObject() override;

    // The next entry ID, or 0 when drained.
    uint64_t next();
    void reset();
    // Adds arrivals; true when the iterator was armed, so that its callback must run.
    bool arrive(const std::vector<uint64_t>& ids);
    uint64_t notification() const { return fNotification; }

    void portNameDied(mach_port_name_t name) override;

private:
    std::mutex fLock;
    std::vector<uint64_t> fIDs;
    size_t fNext = 0;
    bool fArmed = false;
    uint64_t fNotification;
};

class ConnectionObject final : public Platform::Mach::PortObject {
public:
    explicit ConnectionObject(uint64_t id) : fID(id) {}
    uint64_t id() const { return fID; }
    // Marks the connection closed; true for the first caller only.
    bool close() { return !fClosed.exchange(true); }

    void portNameDied(mach_port_name_t name) override;

private:
    uint64_t fID;
    std::atomic<bool> fClosed{false};
};

} // namespace IOKitClient
