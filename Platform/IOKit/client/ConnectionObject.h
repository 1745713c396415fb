#pragma once

// What a connection's name stands for: the simulator's connection ID. The name dying
// closes the connection, if IOServiceClose has not.

#include <Mach/PortObject.h>

#include <atomic>
#include <cstdint>

namespace IOKitClient {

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
