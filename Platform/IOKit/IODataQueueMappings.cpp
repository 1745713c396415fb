/*
 * Keeps the length of each recorded mapping under its base address, in one process-wide map. The
 * static calls reach it through shared(), which creates it on first use, and hold its mutex while
 * they touch the map.
 */
#include <IOKit/IODataQueueMappings.h>

namespace Platform::IOKit {

IODataQueueMappings& IODataQueueMappings::shared() {
    // Never destroyed, so that a listener ending during exit still finds it.
    static IODataQueueMappings* const mappings = new IODataQueueMappings;
    return *mappings;
}

void IODataQueueMappings::add(const void* base, std::size_t length) {
    IODataQueueMappings& self = shared();
    std::lock_guard lock(self.fLock);
    // Recording a base again replaces its earlier length.
    self.fLengths[base] = length;
}

void IODataQueueMappings::remove(const void* base) {
    IODataQueueMappings& self = shared();
    std::lock_guard lock(self.fLock);
    self.fLengths.erase(base);
}

std::optional<std::size_t> IODataQueueMappings::lengthOf(const void* base) {
    IODataQueueMappings& self = shared();
    std::lock_guard lock(self.fLock);
    // Only the exact base matches, not an address inside the mapping.
    auto found = self.fLengths.find(base);
    if (found == self.fLengths.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace Platform::IOKit
