/*
 * Exercises the reading side of a data queue against its writer, with no simulator involved. One
 * memory file is mapped twice, so what is posted through the writer's view is taken through the
 * reader's. Single-threaded tests cover order, full and empty queues, oversized entries,
 * wrap-around and damaged headers. The others block on a notification port: two feed it through a
 * socket pair, writing a byte when a post went into an empty queue, and one destroys it from
 * another thread. A reader therefore has to drain the queue after a wake-up before it waits again.
 */
#include <IOKit/IODataQueueClient.h>
#include <IOKit/IODataQueueMappings.h>
#include <IOKit/IODataQueueWriter.h>
#include <Mach/PortNameSpace.h>
#include <Mach/ReceivePort.h>
#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <future>
#include <random>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Platform::FileDescriptor;
using Platform::IOKit::IODataQueueMappings;
using Platform::IOKit::IODataQueueWriter;
using Result = IODataQueueWriter::EnqueueResult;
using Bytes = std::vector<UInt8>;
using namespace std::chrono_literals;

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// One memory file mapped twice, as the driver and the client each map it, and known to
// the reader by its length. The reader's mapping ends right before an inaccessible page,
// so any read past the queue faults instead of going unnoticed.
class SharedQueue {
public:
    explicit SharedQueue(std::size_t length) : fLength(length) {
        fFile = FileDescriptor(memfd_create("data-queue-test", MFD_CLOEXEC));
        EXPECT_TRUE(fFile);
        // Rounds up to whole pages: with 4096-byte pages, 4004 becomes 4096 and 16384 stays as it
        // is.
        const std::size_t pages = (length + kPage - 1) / kPage * kPage;
        EXPECT_EQ(ftruncate(fFile.get(), static_cast<off_t>(pages)), 0);
        fWriterView = mapShared(pages, nullptr);
        // Reserve the reader's pages plus a guard, then put the file at the guard's left
        // edge so the queue's last byte is the last accessible one.
        fReservation = mmap(nullptr, pages + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(fReservation, MAP_FAILED);
        // The fixed mapping replaces the first part of the reservation and leaves its last page
        // inaccessible.
        fReaderView = mapShared(pages, fReservation);
        fReaderQueue = reinterpret_cast<IODataQueueMemory*>(static_cast<std::byte*>(fReaderView));
        fReservedLength = pages + kPage;
        fMappedLength = pages;
        // The result of create is dereferenced unchecked, so the length has to be one the writer
        // accepts.
        writer.emplace(*IODataQueueWriter::create(fWriterView, length));
        // The reader is told the exact length, not the page-rounded one, so its bounds checks work
        // with 4004 rather than 4096.
        IODataQueueMappings::add(fReaderQueue, length);
    }
    ~SharedQueue() {
        // The entry goes before the memory does, so the table never names an address that is no
        // longer mapped.
        IODataQueueMappings::remove(fReaderQueue);
        munmap(fWriterView, fMappedLength);
        // The reader's view lies inside the reservation, so this one call releases both.
        munmap(fReservation, fReservedLength);
    }

    IODataQueueMemory* reader() const { return fReaderQueue; }
    IODataQueueMemory* writerMemory() const { return static_cast<IODataQueueMemory*>(fWriterView); }

    Result post(const Bytes& entry) {
        return writer->enqueue(entry.data(), static_cast<UInt32>(entry.size()));
    }
    Result post(UInt32 code) { return writer->enqueue(&code, sizeof code); }

    // Optional because it can be built only once the constructor has mapped the memory. A forked
    // child may post through its copy, since the queue itself lives in the shared mapping.
    std::optional<IODataQueueWriter> writer;

private:
    void* mapShared(std::size_t length, void* at) {
        // With an address, the mapping replaces whatever is there, so only a range that is already
        // reserved may be passed.
        void* address = mmap(at, length, PROT_READ | PROT_WRITE, MAP_SHARED | (at ? MAP_FIXED : 0),
                             fFile.get(), 0);
        EXPECT_NE(address, MAP_FAILED);
        return address;
    }

    std::size_t fLength;
    FileDescriptor fFile;
    void* fWriterView = nullptr;
    void* fReaderView = nullptr;
    void* fReservation = nullptr;
    std::size_t fReservedLength = 0;
    std::size_t fMappedLength = 0;
    IODataQueueMemory* fReaderQueue = nullptr;
};

// What a reader with a buffer of `capacity` bytes gets for the next entry.
struct Taken {
    IOReturn status;
    Bytes data;
};
// The default capacity of 4004 makes a 4005-byte entry the smallest that is refused.
Taken take(IODataQueueMemory* queue, UInt32 capacity = 4004) {
    Bytes buffer(capacity);
    UInt32 size = capacity;
    const IOReturn status = IODataQueueDequeue(queue, buffer.data(), &size);
    // After a refusal the size holds the length that was needed, not bytes that were copied, so
    // the data is emptied instead of being resized to it.
    buffer.resize(status == kIOReturnSuccess ? size : 0);
    return {status, buffer};
}

Bytes code(UInt32 value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

} // namespace

TEST(IODataQueue, EntriesOfAnyLengthComeOutInOrder) {
    SharedQueue q(4004);
    EXPECT_FALSE(IODataQueueDataAvailable(q.reader()));
    EXPECT_EQ(IODataQueuePeek(q.reader()), nullptr);
    EXPECT_EQ(take(q.reader()).status, kIOReturnUnderrun);

    // 8 + 8 + 4 + 3972 bytes fill the 3992-byte area exactly.
    const std::vector<Bytes> entries = {code(1), {1, 0, 0}, {}, Bytes(3968, 0xAB), {9}};
    // An entry costs a 4-byte size plus its data rounded up to a multiple of 4. A code takes 4 + 4
    // = 8, the three bytes 4 + 3 = 7 rounded to 8, the empty entry 4, and the long one 4 + 3968 =
    // 3972. That leaves nothing for the last one-byte entry.
    EXPECT_EQ(q.post(entries[0]), Result::EnqueuedIntoEmpty);
    for (std::size_t i = 1; i < entries.size() - 1; ++i) {
        EXPECT_EQ(q.post(entries[i]), Result::Enqueued) << "only the first entry notifies";
    }
    EXPECT_EQ(q.post(entries.back()), Result::NoSpace) << "the area is full";

    EXPECT_TRUE(IODataQueueDataAvailable(q.reader()));
    // Peeking takes nothing out, so the loop below still finds this entry first.
    IODataQueueEntry* peeked = IODataQueuePeek(q.reader());
    ASSERT_NE(peeked, nullptr);
    EXPECT_EQ(peeked->size, 4u);
    for (std::size_t i = 0; i < entries.size() - 1; ++i) {
        Taken got = take(q.reader());
        EXPECT_EQ(got.status, kIOReturnSuccess) << i;
        EXPECT_EQ(got.data, entries[i]) << i;
    }
    EXPECT_EQ(take(q.reader()).status, kIOReturnUnderrun);
    EXPECT_EQ(q.post(entries.back()), Result::EnqueuedIntoEmpty) << "emptied: notify again";
}

TEST(IODataQueue, EntryLargerThanTheBufferStaysInPlace) {
    SharedQueue q(16384);
    const Bytes big(4005, 0x5A);
    ASSERT_EQ(q.post(big), Result::EnqueuedIntoEmpty);
    ASSERT_EQ(q.post(code(1)), Result::Enqueued);

    Bytes buffer(4004);
    UInt32 size = 4004;
    EXPECT_EQ(IODataQueueDequeue(q.reader(), buffer.data(), &size), kIOReturnNoSpace);
    EXPECT_EQ(size, 4005u) << "the size needed is written back";
    // The refused entry is still at the front and comes out whole once the buffer is large enough,
    // with the next one behind it.
    EXPECT_EQ(take(q.reader(), 5000).data, big);
    EXPECT_EQ(take(q.reader()).data, code(1));

    // A null buffer drops the entry; a buffer without a size is refused.
    ASSERT_EQ(q.post(big), Result::EnqueuedIntoEmpty);
    // The refusal has to leave the entry queued, because the next call expects to find it.
    EXPECT_EQ(IODataQueueDequeue(q.reader(), buffer.data(), nullptr), kIOReturnBadArgument);
    // With a null buffer the size is not a capacity: zero goes in, the entry is still dropped, and
    // its length of 4005 comes back.
    size = 0;
    EXPECT_EQ(IODataQueueDequeue(q.reader(), nullptr, &size), kIOReturnSuccess);
    EXPECT_EQ(size, 4005u);
    EXPECT_EQ(take(q.reader()).status, kIOReturnUnderrun);
    EXPECT_EQ(IODataQueueDequeue(nullptr, buffer.data(), &size), kIOReturnBadArgument);
}

TEST(IODataQueue, WrapsAroundAgainstAModelQueue) {
    // Odd sizes, an area that is no multiple of 4, and a reader that lags by a random
    // amount exercise every way an entry can meet the end of the area.
    for (std::size_t length : {std::size_t{12 + 64}, std::size_t{12 + 103}, std::size_t{4004}}) {
        SharedQueue q(length);
        // Seeded with the length, so a failure at a given step can be repeated.
        std::mt19937 random(static_cast<unsigned>(length));
        std::deque<Bytes> model;
        unsigned counter = 0;
        for (int step = 0; step < 20000; ++step) {
            if (random() % 2 == 0) {
                // Lengths run from 0 to a third of the queue less one. For 76 bytes, 76 / 3 = 25
                // gives 0 to 24, so empty entries occur and several fit at once.
                Bytes entry(random() % (length / 3));
                for (UInt8& byte : entry) {
                    // The counter runs on across entries, so bytes from a stale or misplaced entry
                    // rarely match the model. It wraps to 0 after 255.
                    byte = static_cast<UInt8>(++counter);
                }
                const Result result = q.post(entry);
                // The model does not predict when space runs out, so a refused post is simply left
                // out of it. The empty check has to come before the push, while the model still
                // shows the state the writer found.
                if (result != Result::NoSpace) {
                    EXPECT_EQ(result == Result::EnqueuedIntoEmpty, model.empty()) << step;
                    model.push_back(entry);
                }
            } else {
                Taken got = take(q.reader());
                if (model.empty()) {
                    ASSERT_EQ(got.status, kIOReturnUnderrun) << step;
                } else {
                    ASSERT_EQ(got.status, kIOReturnSuccess) << step;
                    ASSERT_EQ(got.data, model.front()) << step;
                    model.pop_front();
                }
            }
        }
    }
}

TEST(IODataQueue, DamagedMemoryIsAnErrorNeverAnOutOfBoundsAccess) {
    struct Damage {
        const char* what;
        // These overwrite the shared header after one valid 8-byte entry has been posted, so a row
        // with the true area size, head 0 and tail 8 has an undamaged header.
        UInt32 queueSize, head, tail;
        std::optional<std::pair<UInt32, UInt32>> sizeWord; // offset in the area, value
    };
    // The header's three 32-bit fields take 12 bytes, leaving an area of 3992.
    const UInt32 area = 4004 - 12;
    // Each row breaks one rule. A size of 100 needs 104 bytes where the tail allows 8. A size of
    // 0xFFFFFFFF would become 0 if rounded up to a multiple of 4 in 32 bits, so a careless check
    // could pass it. A queue size of 2 cannot even hold an entry's 4-byte size.
    const std::vector<Damage> cases = {
        {"queue size beyond the mapping", area + 4, 0, 8, std::nullopt},
        {"queue size wildly beyond", 0xFFFFFFF0u, 0, 8, std::nullopt},
        {"head beyond the area", area, area + 8, 8, std::nullopt},
        {"tail beyond the area", area, 0, 0xFFFFFF00u, std::nullopt},
        {"unaligned head", area, 2, 8, std::nullopt},
        {"unaligned tail", area, 0, 7, std::nullopt},
        {"entry running past the tail", area, 0, 8, std::pair{0u, 100u}},
        {"entry size near 4 GiB", area, 0, 8, std::pair{0u, 0xFFFFFFFFu}},
        {"entry sent to the start though nothing wrapped", area, 0, 8, std::pair{0u, area}},
        {"wrapped entry running past the tail", area, 3000, 8, std::pair{0u, 64u}},
        {"area too small for a size", 2, 0, 4, std::nullopt},
    };
    for (const Damage& damage : cases) {
        // A new queue for each row, so no damage carries over.
        SharedQueue q(4004);
        ASSERT_EQ(q.post(code(7)), Result::EnqueuedIntoEmpty);
        IODataQueueMemory* shared = q.writerMemory();
        shared->queueSize = damage.queueSize;
        shared->head = damage.head;
        shared->tail = damage.tail;
        if (damage.sizeWord) {
            std::memcpy(Platform::IOKit::DataQueueLayout::areaOf(shared) + damage.sizeWord->first,
                        &damage.sizeWord->second, sizeof(UInt32));
        }
        if (damage.head == 3000) {
            // A wrap marker at the head, pointing at the start.
            const UInt32 marker = area;
            // A size word equal to the area, 3992, cannot fit in the 992 bytes after offset 3000
            // and sends the reader to offset 0. There it meets a size of 64, which needs 68 bytes
            // while the tail stands at 8.
            std::memcpy(Platform::IOKit::DataQueueLayout::areaOf(shared) + 3000, &marker, 4);
        }
        EXPECT_EQ(take(q.reader()).status, kIOReturnError) << damage.what;
        EXPECT_EQ(IODataQueuePeek(q.reader()), nullptr) << damage.what;
    }
}

TEST(IODataQueue, WriterRefusesAHeadTheReaderScribbled) {
    SharedQueue q(4004);
    // One head beyond the 3992-byte area, one that is not a multiple of 4, and one that is aligned
    // but close to the 32-bit limit.
    for (UInt32 head : {UInt32{4004}, UInt32{6}, UInt32{0xFFFFFFFC}}) {
        q.writerMemory()->head = head;
        EXPECT_EQ(q.post(code(1)), Result::NoSpace) << head;
    }
    // Of 15 bytes, 12 go to the header, and the 3 left cannot hold an entry's size.
    EXPECT_FALSE(IODataQueueWriter::create(q.writerMemory(), 15).has_value());
    // The length is acceptable here, so the refusal comes from the address being one byte off its
    // alignment.
    EXPECT_FALSE(IODataQueueWriter::create(reinterpret_cast<std::byte*>(q.writerMemory()) + 1, 100)
                     .has_value());
}

TEST(IODataQueue, ListenerAcrossProcessesSeesEveryEntryAndTheWriterGoing) {
    SharedQueue q(4004);
    const mach_port_t port = IODataQueueAllocateNotificationPort();
    ASSERT_TRUE(MACH_PORT_VALID(port));
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The port takes over one end of the pair, and a byte written to the other end then ends a
    // wait on it.
    Platform::Mach::PortNameSpace::shared()
        .lookUp<Platform::Mach::ReceivePort>(port)
        ->setMessageChannel(FileDescriptor(ends[0]));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The driver: two batches, each notified once after the whole batch is in.
        auto batch = [&](std::initializer_list<Bytes> entries) {
            bool notify = false;
            for (const Bytes& entry : entries) {
                // The compound assignment evaluates every post, where a short-circuit || would
                // skip those after the first true. The flag remembers whether any entry went into
                // an empty queue.
                notify |= q.post(entry) == Result::EnqueuedIntoEmpty;
            }
            if (notify && write(ends[1], "d", 1) != 1) {
                _exit(3);
            }
        };
        batch({{1, 0, 0}, code(5)});
        // Gives the parent time to drain the first batch. If it has not, the second joins a queue
        // that is not empty, no byte is sent, and one wake-up covers both.
        usleep(50000);
        batch({{}, code(2), code(1)});
        usleep(50000);
        // Leaves without running the parent's destructors or the rest of the test program in the
        // child. A status of 3 would mean the notification could not be written.
        _exit(0);
    }
    // The child must hold the only writing end. With a copy still open here, its exit would not be
    // noticed and the last waits would block.
    close(ends[1]);

    std::vector<Bytes> seen;
    bool stopped = false;
    int wakeUps = 0;
    while (!stopped && IODataQueueWaitForAvailableData(q.reader(), port) == kIOReturnSuccess) {
        ++wakeUps;
        for (Taken got = take(q.reader()); got.status == kIOReturnSuccess; got = take(q.reader())) {
            seen.push_back(got.data);
            UInt32 first = 0;
            // The length test comes first, so a short entry is never copied. It also keeps {1, 0,
            // 0} from counting as the stop code, which needs four bytes.
            if (got.data.size() >= 4 && (std::memcpy(&first, got.data.data(), 4), first == 1)) {
                stopped = true;
                break;
            }
        }
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(seen, (std::vector<Bytes>{{1, 0, 0}, code(5), {}, code(2), code(1)}));
    EXPECT_LE(wakeUps, 2);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
    // The driver is gone: a wait fails at once instead of blocking.
    while (IODataQueueWaitForAvailableData(q.reader(), port) == kIOReturnSuccess) {
    }
    // The loop above used up any notification that was still pending, so what remains is the lost
    // writer itself.
    EXPECT_EQ(IODataQueueWaitForAvailableData(q.reader(), port), MACH_RCV_PORT_DIED);
    EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
}

TEST(IODataQueue, WaitEndsWhenItsPortIsDestroyedElsewhere) {
    SharedQueue q(4004);
    const mach_port_t port = IODataQueueAllocateNotificationPort();
    auto waiting = std::async(std::launch::async,
                              [&] { return IODataQueueWaitForAvailableData(q.reader(), port); });
    // Nothing has been posted and nobody can notify, so the wait has to be blocked by now.
    EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
    EXPECT_EQ(mach_port_destroy(mach_task_self(), port), KERN_SUCCESS);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_NE(waiting.get(), kIOReturnSuccess);

    EXPECT_NE(IODataQueueWaitForAvailableData(q.reader(), port), kIOReturnSuccess) << "a dead name";
    EXPECT_EQ(IODataQueueWaitForAvailableData(nullptr, port), kIOReturnBadArgument);
}

TEST(IODataQueue, ConcurrentWriterAndListenerLoseNoWakeUp) {
    // The writer notifies only when it finds the queue emptied; if that check and the
    // reader's last look at the tail could miss each other, the listener would sleep
    // with entries waiting and this test would hang.
    SharedQueue q(12 + 256);
    const mach_port_t port = IODataQueueAllocateNotificationPort();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    Platform::Mach::PortNameSpace::shared()
        .lookUp<Platform::Mach::ReceivePort>(port)
        ->setMessageChannel(FileDescriptor(ends[0]));
    FileDescriptor notifier(ends[1]);
    constexpr UInt32 kCount = 20000;

    std::thread writer([&] {
        // Starts at 2 because 1 is the stop code. The last value sent is 19999, which leaves the
        // reader expecting 20000.
        for (UInt32 sequence = 2; sequence < kCount; ++sequence) {
            Result result;
            // A refused post stores nothing, so the same value is tried again until the reader has
            // made room.
            while ((result = q.post(sequence)) == Result::NoSpace) {
                std::this_thread::yield();
            }
            if (result == Result::EnqueuedIntoEmpty) {
                ASSERT_EQ(write(notifier.get(), "d", 1), 1);
            }
        }
        while (q.post(1) == Result::NoSpace) {
            std::this_thread::yield();
        }
        // Sent whatever the last post returned, so the stop code gets a wake-up of its own.
        ASSERT_EQ(write(notifier.get(), "d", 1), 1);
    });

    UInt32 expected = 2;
    bool stopped = false;
    while (!stopped && IODataQueueWaitForAvailableData(q.reader(), port) == kIOReturnSuccess) {
        for (Taken got = take(q.reader()); got.status == kIOReturnSuccess; got = take(q.reader())) {
            UInt32 value = 0;
            ASSERT_EQ(got.data.size(), 4u);
            std::memcpy(&value, got.data.data(), 4);
            if (value == 1) {
                stopped = true;
                break;
            }
            // Comparing with a running count catches a lost, repeated or reordered entry at the
            // first one that is wrong.
            ASSERT_EQ(value, expected++);
        }
    }
    // The writer's last byte may come after the reader has already stopped, so the thread is
    // joined before the port and its channel go.
    writer.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(expected, kCount);
    mach_port_destroy(mach_task_self(), port);
}
