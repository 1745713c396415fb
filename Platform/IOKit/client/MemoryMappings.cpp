/*
 * Owns mapped memory in a map keyed by its address and registers the same ranges with
 * IODataQueueMappings, so that add and remove keep both in step.
 */
#include <IOKit/client/MemoryMappings.h>

#include <IOKit/IODataQueueMappings.h>

namespace IOKitClient {

MemoryMappings& MemoryMappings::shared() {
    static MemoryMappings* mappings = new MemoryMappings();
    return *mappings;
}

void MemoryMappings::add(Platform::MappedMemory mapping) {
    const auto address = reinterpret_cast<uintptr_t>(mapping.address());
    Platform::IOKit::IODataQueueMappings::add(mapping.address(), mapping.length());
    std::lock_guard lock(fLock);
    fMappings[address] = std::move(mapping);
}

bool MemoryMappings::remove(uintptr_t address) {
    Platform::MappedMemory mapping;
    {
        std::lock_guard lock(fLock);
        const auto it = fMappings.find(address);
        if (it == fMappings.end()) {
            return false;
        }
        // Moved out so that the unmapping happens as the function returns, after the lock is
        // released and after IODataQueueMappings has dropped the address.
        mapping = std::move(it->second);
        fMappings.erase(it);
    }
    Platform::IOKit::IODataQueueMappings::remove(mapping.address());
    return true; // unmapped as `mapping` goes
}

size_t MemoryMappings::count() const {
    std::lock_guard lock(fLock);
    return fMappings.size();
}

} // namespace IOKitClient
