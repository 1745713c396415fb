#pragma once

// The protocol's IdList: a u32 count, then the entries' u64 IDs in registry order.

#include "RegistryEntry.h"

#include <IOKit/protocol/MessageWriter.h>

#include <cstdint>
#include <vector>

namespace IOKitServer {

inline void putIDList(MessageWriter& out, const std::vector<RegistryEntry*>& entries) {
    out.put<uint32_t>(static_cast<uint32_t>(entries.size()));
    for (const RegistryEntry* entry : entries) {
        out.put<uint64_t>(entry->id());
    }
}

} // namespace IOKitServer
