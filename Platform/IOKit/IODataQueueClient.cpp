/*
 * Reads entries from a queue in shared memory while another process may be writing to it. Peek and
 * dequeue go through findHeadEntry, which bounds the area with checkedQueueSize, loads head and
 * tail once and settles where the next entry lies. Only the dequeue then stores a new head, which
 * gives the bytes back to the writer. Waiting is separate: it blocks on a receive port without
 * looking at the queue.
 */
#include <IOKit/IODataQueueClient.h>

#include <IOKit/IODataQueueMappings.h>
#include <Mach/PortNameSpace.h>
#include <Mach/ReceivePort.h>

#include <cstdint>
#include <cstring>
#include <optional>

using namespace Platform::IOKit::DataQueueLayout;

namespace {

// The entry at the head, as found after checking everything the writer left there.
struct HeadEntry {
    UInt32 offset = 0;
    UInt32 size = 0;
    // The head's value once this entry has been taken, padding included.
    UInt32 next = 0;
};

enum class Found { Entry, Empty, Damaged };

// The area's size; none when the header, or the area it claims, lies outside the mapping
// (when the mapping is known).
std::optional<UInt32> checkedQueueSize(IODataQueueMemory* queue) {
    const std::optional<std::size_t> length = Platform::IOKit::IODataQueueMappings::lengthOf(queue);
    if (length && *length < DATA_QUEUE_MEMORY_HEADER_SIZE) {
        return std::nullopt;
    }
    const UInt32 queueSize = queueSizeOf(queue).load(std::memory_order_relaxed);
    // The check above keeps this subtraction from wrapping. With 4096 bytes mapped and a 12-byte
    // header, a claimed size of 4084 passes and 4085 does not.
    if (length && queueSize > *length - DATA_QUEUE_MEMORY_HEADER_SIZE) {
        return std::nullopt;
    }
    return queueSize;
}

UInt32 sizeAt(IODataQueueMemory* queue, UInt32 offset) {
    // Copied once into a local, so that the value checked is also the value used, whatever happens
    // to the shared memory meanwhile.
    UInt32 size = 0;
    std::memcpy(&size, areaOf(queue) + offset, sizeof size);
    return size;
}

Found findHeadEntry(IODataQueueMemory* queue, UInt32 queueSize, UInt32 head, UInt32 tail,
                    HeadEntry& entry) {
    if (head > queueSize || tail > queueSize || head % kEntryAlignment != 0 ||
        tail % kEntryAlignment != 0) {
        return Found::Damaged;
    }
    if (head == tail) {
        return Found::Empty;
    }
    const bool roomForSize = queueSize - head >= DATA_QUEUE_ENTRY_HEADER_SIZE;
    UInt32 size = roomForSize ? sizeAt(queue, head) : 0;
    // entrySpan yields 64 bits, so a huge size cannot wrap the sum. With a 32-byte area, head 8
    // and size 5, the span is 4 + 8 = 12 and the next head 20.
    if (roomForSize && head + entrySpan(size) <= queueSize) {
        // In place: it must end at or before the tail unless the used bytes wrap.
        if (tail > head && head + entrySpan(size) > tail) {
            return Found::Damaged;
        }
        entry = {head, size, static_cast<UInt32>(head + entrySpan(size))};
        return Found::Entry;
    }
    // The writer put the entry at the start of the area, so the used bytes must wrap.
    if (tail > head) {
        return Found::Damaged;
    }
    // With a 32-byte area, head 24, tail 12 and size 8, 24 + 12 exceeds 32, so the entry is at 0;
    // its span of 12 just reaches the tail.
    size = sizeAt(queue, 0);
    if (entrySpan(size) > tail) {
        return Found::Damaged;
    }
    entry = {0, size, static_cast<UInt32>(entrySpan(size))};
    return Found::Entry;
}

Found findHeadEntry(IODataQueueMemory* queue, HeadEntry& entry) {
    const std::optional<UInt32> queueSize = checkedQueueSize(queue);
    // The minimum of 4 bytes is what allows a size to be read at offset 0.
    if (!queueSize || *queueSize < DATA_QUEUE_ENTRY_HEADER_SIZE) {
        return Found::Damaged;
    }
    const UInt32 head = headOf(queue).load();
    const UInt32 tail = tailOf(queue).load();
    return findHeadEntry(queue, *queueSize, head, tail, entry);
}

} // namespace

Boolean IODataQueueDataAvailable(IODataQueueMemory* dataQueue) {
    if (dataQueue == nullptr || !checkedQueueSize(dataQueue)) {
        return false;
    }
    return headOf(dataQueue).load() != tailOf(dataQueue).load();
}

IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue) {
    HeadEntry entry;
    if (dataQueue == nullptr || findHeadEntry(dataQueue, entry) != Found::Entry) {
        return nullptr;
    }
    return reinterpret_cast<IODataQueueEntry*>(areaOf(dataQueue) + entry.offset);
}

IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, UInt32* dataSize) {
    if (dataQueue == nullptr || (data != nullptr && dataSize == nullptr)) {
        return kIOReturnBadArgument;
    }
    HeadEntry entry;
    switch (findHeadEntry(dataQueue, entry)) {
    case Found::Empty:
        return kIOReturnUnderrun;
    case Found::Damaged:
        return kIOReturnError;
    case Found::Entry:
        break;
    }
    if (data != nullptr) {
        if (entry.size > *dataSize) {
            *dataSize = entry.size;
            return kIOReturnNoSpace;
        }
        // The copy must come before the head is stored, since the writer may reuse these bytes
        // from then on.
        std::memcpy(data, areaOf(dataQueue) + entry.offset + DATA_QUEUE_ENTRY_HEADER_SIZE,
                    entry.size);
    }
    if (dataSize != nullptr) {
        *dataSize = entry.size;
    }
    // Sequentially consistent, pairing with the writer's publishing of the tail.
    headOf(dataQueue).store(entry.next);
    return kIOReturnSuccess;
}

IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue,
                                         mach_port_t notificationPort) {
    if (dataQueue == nullptr) {
        return kIOReturnBadArgument;
    }
    // Held throughout the wait, so the port object outlives its name if another thread destroys
    // that.
    auto port = Platform::Mach::PortNameSpace::shared().lookUp<Platform::Mach::ReceivePort>(
        notificationPort);
    if (!port) {
        return MACH_RCV_INVALID_NAME;
    }
    return port->receiveMessage();
}

mach_port_t IODataQueueAllocateNotificationPort(void) {
    return Platform::Mach::PortNameSpace::shared().allocateReceivePort();
}
