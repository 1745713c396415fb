#pragma once

// The connection memory this process has mapped, by address. A mapping belongs to the
// process, not to the connection: it can be unmapped after the connection was closed or
// its device has gone.

#include <System/MappedMemory.h>

#include <cstdint>
#include <map>
#include <mutex>

namespace IOKitClient {

class MemoryMappings {
public:
    static MemoryMappings& shared();

    void add(Platform::MappedMemory mapping);
    // Unmaps the mapping at `address`; false when there is none.
    bool remove(uintptr_t address);
    size_t count() const;

private:
    mutable std::mutex fLock;
    std::map<uintptr_t, Platform::MappedMemory> fMappings;
};

} // namespace IOKitClient
