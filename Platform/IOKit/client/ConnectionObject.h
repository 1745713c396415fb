#pragma once

// What a connection's name stands for: the simulator's connection ID, and the generation
// of the channel it was opened on. The name dying closes the connection, if
// IOServiceClose has not.

#include <IOKit/client/NameKind.h>
#include <Mach/PortObject.h>

#include <atomic>
#include <cstdint>

namespace IOKitClient {

class ConnectionObject final : public Platform::Mach::PortObject {
public:
    ConnectionObject(uint64_t id, Generation generation) : fID(id), fGeneration(generation) {}
    uint64_t id() const { return fID; }
    Generation generation() const { return fGeneration; }
    // Marks the connection closed; true for the first caller only.
    bool close() { return !fClosed.exchange(true); }

    void portNameDied(mach_port_name_t name) override;

private:
    uint64_t fID;
    Generation fGeneration;
    std::atomic<bool> fClosed{false};
};

} // namespace IOKitClient
