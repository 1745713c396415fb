#pragma once

// The shared memory of a data queue, one definition for the driver that writes it (the
// server's driver) and the process that reads it (the I/O Kit client).
//
// The memory starts with a header: the size of the entry area, then the offsets (into
// that area) of the head, where the reader takes the next entry, and of the tail, where
// the writer puts the next one. The writer alone moves the tail, the reader alone the
// head; head == tail means empty. Both are read and written as atomics, since the two
// sides run in different processes at once.
//
// Each entry is a 32-bit size followed by that many bytes of data, padded so the next
// entry starts on a 4-byte boundary. An entry never wraps: when it does not fit between
// the tail and the end of the area, the writer puts it at offset 0 and, where at least 4
// bytes are left at the old tail, writes the entry's size there as well. That size, too
// large to fit before the end, tells the reader that the entry is at offset 0; a tail
// with fewer than 4 bytes left before the end means the same without a word being
// written. Neither side trusts what the other wrote: every offset and size read from the
// memory is checked against the area before use.

#include <System/MacTypes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct IODataQueueEntry {
    UInt32 size;
    UInt8 data[4];
};

struct IODataQueueMemory {
    UInt32 queueSize;
    UInt32 head;
    UInt32 tail;
    IODataQueueEntry queue[1];
};

#define DATA_QUEUE_ENTRY_HEADER_SIZE (offsetof(IODataQueueEntry, data))
#define DATA_QUEUE_MEMORY_HEADER_SIZE (offsetof(IODataQueueMemory, queue))

namespace Platform::IOKit::DataQueueLayout {

constexpr std::uint64_t kEntryAlignment = 4;

// The bytes an entry of `dataSize` bytes of data takes in the area, padding included.
constexpr std::uint64_t entrySpan(std::uint64_t dataSize) {
    return DATA_QUEUE_ENTRY_HEADER_SIZE +
           (dataSize + kEntryAlignment - 1) / kEntryAlignment * kEntryAlignment;
}

inline std::atomic_ref<UInt32> queueSizeOf(IODataQueueMemory* queue) {
    return std::atomic_ref<UInt32>(queue->queueSize);
}
inline std::atomic_ref<UInt32> headOf(IODataQueueMemory* queue) {
    return std::atomic_ref<UInt32>(queue->head);
}
inline std::atomic_ref<UInt32> tailOf(IODataQueueMemory* queue) {
    return std::atomic_ref<UInt32>(queue->tail);
}

// The entry area, which starts right after the header.
inline std::byte* areaOf(IODataQueueMemory* queue) {
    return reinterpret_cast<std::byte*>(queue) + DATA_QUEUE_MEMORY_HEADER_SIZE;
}

static_assert(std::atomic_ref<UInt32>::is_always_lock_free,
              "the queue's offsets are shared between processes");

} // namespace Platform::IOKit::DataQueueLayout
