#pragma once

// What the name of a registry entry stands for: the server's registry entry ID, and
// the generation of the channel that named it. The name outlives the entry when the
// entry terminates first.

#include <IOKit/client/NameKind.h>
#include <Mach/PortObject.h>

#include <cstdint>

namespace IOKitClient {

class RegistryEntryObject final : public Platform::Mach::PortObject {
public:
    RegistryEntryObject(uint64_t id, Generation generation) : fID(id), fGeneration(generation) {}
    uint64_t id() const { return fID; }
    Generation generation() const { return fGeneration; }

private:
    uint64_t fID;
    Generation fGeneration;
};

} // namespace IOKitClient
