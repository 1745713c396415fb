#pragma once

// What the name of a registry entry stands for: the simulator's registry entry ID. The
// name outlives the entry when the entry terminates first.

#include <Mach/PortObject.h>

#include <cstdint>

namespace IOKitClient {

class RegistryEntryObject final : public Platform::Mach::PortObject {
public:
    explicit RegistryEntryObject(uint64_t id) : fID(id) {}
    uint64_t id() const { return fID; }

private:
    uint64_t fID;
};

} // namespace IOKitClient
