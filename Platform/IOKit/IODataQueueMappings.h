#pragma once

// The data-queue memory this process has mapped, by base address and length. The reader
// calls get nothing but the queue's address, yet must never trust the queue size that
// the writer keeps in the shared header; IOConnectMapMemory records each mapping here
// and IOConnectUnmapMemory forgets it, so that the reader can bound the area by the
// mapping's real length. A queue at an address that was never recorded (memory of the
// caller's own) is bounded by its header alone.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

namespace Platform::IOKit {

class IODataQueueMappings {
public:
    static void add(const void* base, std::size_t length);
    static void remove(const void* base);
    static std::optional<std::size_t> lengthOf(const void* base);

private:
    static IODataQueueMappings& shared();

    std::mutex fLock;
    std::map<const void*, std::size_t> fLengths;
};

} // namespace Platform::IOKit
