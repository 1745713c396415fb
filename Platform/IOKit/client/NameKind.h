#pragma once

// The families of names the I/O Kit client keeps in the process's name space, as the
// kinds of their keys, and the generation of the server channel an object was made on.

#include <Mach/PortKey.h>

#include <cstdint>

namespace IOKitClient {

enum NameKind : uint32_t {
    kRegistryEntryKind = 1,
    kConnectionKind = 2,
    kMasterPortKind = 3,
};

// Counts the channels to a server this process has had, from 1.
using Generation = uint32_t;

// The key of a server object: its ID is unique only within its generation, so the
// generation goes into the key's kind (the kind in the low byte). Generations wrap after
// 2^24 reconnections, far beyond any process's life.
inline Platform::Mach::PortKey keyFor(NameKind kind, Generation generation, uint64_t id) {
    return Platform::Mach::PortKey{static_cast<uint32_t>(kind) | (generation << 8), id};
}

} // namespace IOKitClient
