#include <IOKit/IODataQueueWriter.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace Platform::IOKit {

using namespace DataQueueLayout;

std::optional<IODataQueueWriter> IODataQueueWriter::create(void* memory, std::size_t length) {
    if (memory == nullptr || reinterpret_cast<std::uintptr_t>(memory) % alignof(UInt32) != 0 ||
        length < DATA_QUEUE_MEMORY_HEADER_SIZE + DATA_QUEUE_ENTRY_HEADER_SIZE ||
        length - DATA_QUEUE_MEMORY_HEADER_SIZE > std::numeric_limits<UInt32>::max()) {
        return std::nullopt;
    }
    auto* queue = static_cast<IODataQueueMemory*>(memory);
    const auto queueSize = static_cast<UInt32>(length - DATA_QUEUE_MEMORY_HEADER_SIZE);
    queueSizeOf(queue).store(queueSize);
    headOf(queue).store(0);
    tailOf(queue).store(0);
    return IODataQueueWriter(queue, queueSize);
}

IODataQueueWriter::EnqueueResult IODataQueueWriter::enqueue(const void* data, UInt32 size) {
    if (data == nullptr && size != 0) {
        return EnqueueResult::NoSpace;
    }
    const UInt32 head = headOf(fQueue).load();
    if (head > fQueueSize || head % kEntryAlignment != 0) {
        return EnqueueResult::NoSpace;
    }
    const std::uint64_t span = entrySpan(size);
    const std::optional<UInt32> offset = placeEntry(span, head);
    if (!offset) {
        return EnqueueResult::NoSpace;
    }
    if (*offset != fTail && fQueueSize - fTail >= DATA_QUEUE_ENTRY_HEADER_SIZE) {
        // Leave the entry's size at the old tail: too large to fit there, it sends the
        // reader to the start of the area.
        std::memcpy(areaOf(fQueue) + fTail, &size, sizeof size);
    }
    writeEntry(*offset, data, size);
    const UInt32 previousTail = fTail;
    fTail = static_cast<UInt32>(*offset + span);
    // Publishing the tail and then reading the head, both sequentially consistent, pairs
    // with the reader's storing of the head and then reading of the tail: either the
    // reader sees this entry, or this side sees the queue had been emptied and notifies.
    tailOf(fQueue).store(fTail);
    const UInt32 headNow = headOf(fQueue).load();
    return headNow == previousTail ? EnqueueResult::EnqueuedIntoEmpty : EnqueueResult::Enqueued;
}

std::optional<UInt32> IODataQueueWriter::placeEntry(std::uint64_t span, UInt32 head) const {
    // The tail may never catch up with the head from behind: head == tail means empty.
    if (fTail >= head) {
        if (fTail + span <= fQueueSize) {
            return fTail;
        }
        if (span < head) {
            return 0;
        }
        return std::nullopt;
    }
    if (fTail + span < head) {
        return fTail;
    }
    return std::nullopt;
}

void IODataQueueWriter::writeEntry(UInt32 offset, const void* data, UInt32 size) {
    std::byte* entry = areaOf(fQueue) + offset;
    std::memcpy(entry, &size, sizeof size);
    if (size != 0) {
        std::memcpy(entry + DATA_QUEUE_ENTRY_HEADER_SIZE, data, size);
    }
}

} // namespace Platform::IOKit
