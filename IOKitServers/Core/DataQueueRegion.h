#pragma once

// A connection's data queue: a shared-memory region (a memfd, so that it can be handed
// to the client as a descriptor) holding an IODataQueue that the driver writes into.

#include <IOKit/IODataQueueWriter.h>
#include <System/ErrorOr.h>
#include <System/FileDescriptor.h>
#include <System/MappedMemory.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace IOKitServer {

class DataQueueRegion {
public:
    // A region of `size` bytes, header included.
    static Platform::ErrorOr<std::unique_ptr<DataQueueRegion>> create(size_t size);

    int descriptor() const { return fDescriptor.get(); }
    size_t size() const { return fMemory.length(); }

    // Adds one entry; ENOSPC when it does not fit. The value tells whether the queue was
    // empty before, which is when the driver notifies.
    Platform::ErrorOr<bool> enqueue(const void* data, uint32_t length);

private:
    DataQueueRegion() = default;

    Platform::FileDescriptor fDescriptor;
    Platform::MappedMemory fMemory;
    std::optional<Platform::IOKit::IODataQueueWriter> fWriter;
};

} // namespace IOKitServer
