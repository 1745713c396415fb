#include "DataQueueRegion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace IOKitServer {

DataQueueRegion::DataQueueRegion(size_t size)
    : fDescriptor(::memfd_create("iokit-data-queue", MFD_CLOEXEC | MFD_ALLOW_SEALING)) {
    if (!fDescriptor || ::ftruncate(fDescriptor.get(), static_cast<off_t>(size)) != 0) {
        return;
    }
    // A client maps the whole size and reads it; were the memory cut short under it (by
    // anyone holding the descriptor), its reads would fault. Clients refuse memory
    // without this seal, and the seal itself can no longer be changed.
    if (::fcntl(fDescriptor.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        return;
    }
    auto memory = Platform::MappedMemory::map(fDescriptor.get(), size, PROT_READ | PROT_WRITE);
    if (memory.isError()) {
        return;
    }
    fMemory = memory.releaseValue();
    fWriter = Platform::IOKit::IODataQueueWriter::create(fMemory.address(), size);
    if (!fWriter) {
        fMemory.reset();
    }
}

bool DataQueueRegion::enqueue(const void* data, uint32_t length, bool& becameNonEmpty) {
    using Result = Platform::IOKit::IODataQueueWriter::EnqueueResult;
    becameNonEmpty = false;
    if (!fWriter) {
        return false;
    }
    const Result result = fWriter->enqueue(data, length);
    becameNonEmpty = result == Result::EnqueuedIntoEmpty;
    return result != Result::NoSpace;
}

} // namespace IOKitServer
