#pragma once

// A connection's data queue: a shared-memory region (a memfd, so that it can be handed
// to the client as a descriptor) holding an IODataQueue that the driver writes into.

#include <IOKit/IODataQueueWriter.h>
#include <System/FileDescriptor.h>
#include <System/MappedMemory.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace IOKitServer {

class DataQueueRegion {
public:
    // A region of `size` bytes, header included; invalid when it cannot be made.
    explicit DataQueueRegion(size_t size);

    bool isValid() const { return fMemory.isValid(); }
    int descriptor() const { return fDescriptor.get(); }
    size_t size() const { return fMemory.length(); }

    // Adds one entry; false when it does not fit. `becameNonEmpty` tells whether the
    // queue was empty before, which is when the driver notifies.
    bool enqueue(const void* data, uint32_t length, bool& becameNonEmpty);

private:
    Platform::FileDescriptor fDescriptor;
    Platform::MappedMemory fMemory;
    std::optional<Platform::IOKit::IODataQueueWriter> fWriter;
};

} // namespace IOKitServer
