// The data queue's two sides against a peer that writes anything at all into the shared
// memory: the input is the memory's whole content (header, offsets, entries) followed by
// nothing else. The reader takes entries until it stops; then a writer laid over fresh
// memory, whose head the input scribbles, appends entries. Neither may touch a byte
// outside the region, which ends right before an inaccessible page.

#include <IOKit/IODataQueueClient.h>
#include <IOKit/IODataQueueMappings.h>
#include <IOKit/IODataQueueWriter.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// `length` bytes that end exactly at an inaccessible page.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t length) : fLength(length) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        fPages = (length + page - 1) / page * page + page;
        fBase = static_cast<uint8_t*>(
            mmap(nullptr, fPages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(fBase + fPages - page, page, PROT_NONE);
        // Keep the start 4-byte aligned, as a mapping is.
        fStart = fBase + (fPages - page - length) / 4 * 4;
    }
    ~GuardedRegion() { munmap(fBase, fPages); }
    uint8_t* start() const { return fStart; }
    size_t length() const { return fLength; }

private:
    size_t fLength;
    size_t fPages = 0;
    uint8_t* fBase = nullptr;
    uint8_t* fStart = nullptr;
};

void readAll(const uint8_t* data, size_t size) {
    GuardedRegion region(size);
    std::memcpy(region.start(), data, size);
    auto* queue = reinterpret_cast<IODataQueueMemory*>(region.start());
    Platform::IOKit::IODataQueueMappings::add(queue, size);
    static uint8_t buffer[4096];
    for (int i = 0; i < 64; ++i) {
        (void)IODataQueueDataAvailable(queue);
        if (IODataQueueEntry* entry = IODataQueuePeek(queue)) {
            volatile uint8_t last = entry->size == 0 ? 0 : entry->data[0];
            (void)last;
        }
        UInt32 room = sizeof buffer;
        if (IODataQueueDequeue(queue, buffer, &room) != kIOReturnSuccess) {
            break;
        }
    }
    Platform::IOKit::IODataQueueMappings::remove(queue);
}

void writeAgainstScribbledHead(const uint8_t* data, size_t size) {
    if (size < 8) {
        return;
    }
    GuardedRegion region(12 + (data[0] | (data[1] << 8)) % 2048);
    auto writer = Platform::IOKit::IODataQueueWriter::create(region.start(), region.length());
    if (!writer) {
        return;
    }
    auto* queue = reinterpret_cast<IODataQueueMemory*>(region.start());
    for (size_t at = 2; at + 4 <= size; at += 4) {
        UInt32 word;
        std::memcpy(&word, data + at, sizeof word);
        if (word & 1) {
            queue->head = word >> 1;
        }
        const size_t entrySize = (word >> 8) % 600;
        static const uint8_t payload[600] = {};
        (void)writer->enqueue(payload, static_cast<UInt32>(entrySize));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readAll(data, size);
    writeAgainstScribbledHead(data, size);
    return 0;
}
