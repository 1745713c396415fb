#pragma once

// The driver's side of a data queue: lays out an empty queue over a shared memory region
// and appends entries to it. The driver sends its "data available" notification only
// when an entry lands in an empty queue, so enqueue() says when that happened.
//
// The writer keeps the area's size and the tail to itself and only reads the head from
// the memory, checking it, so a reader that scribbles over the header can spoil its own
// queue but never make the writer write outside the region.

#include <IOKit/IODataQueueShared.h>

#include <cstddef>
#include <optional>

namespace Platform::IOKit {

class IODataQueueWriter {
public:
    enum class EnqueueResult {
        NoSpace,           // nothing was written: the entry does not fit now
        Enqueued,          // added behind entries the reader has not taken yet
        EnqueuedIntoEmpty, // added to an empty queue: time to notify the reader
    };

    // Lays an empty queue over the `length` bytes at `memory` (header included). Empty
    // when the region is not 4-byte aligned, too small for a header and one empty entry,
    // or too large for 32-bit offsets.
    static std::optional<IODataQueueWriter> create(void* memory, std::size_t length);

    IODataQueueWriter(IODataQueueWriter&&) = default;
    IODataQueueWriter& operator=(IODataQueueWriter&&) = default;
    IODataQueueWriter(const IODataQueueWriter&) = delete;
    IODataQueueWriter& operator=(const IODataQueueWriter&) = delete;

    // Appends one entry of `size` bytes (0 allowed; `data` may then be null).
    EnqueueResult enqueue(const void* data, UInt32 size);

    UInt32 queueSize() const { return fQueueSize; }

private:
    IODataQueueWriter(IODataQueueMemory* queue, UInt32 queueSize)
        : fQueue(queue), fQueueSize(queueSize) {}

    // Where the entry goes, or none when it does not fit in front of `head`.
    std::optional<UInt32> placeEntry(std::uint64_t span, UInt32 head) const;
    void writeEntry(UInt32 offset, const void* data, UInt32 size);

    IODataQueueMemory* fQueue;
    UInt32 fQueueSize;
    UInt32 fTail = 0;
};

} // namespace Platform::IOKit
