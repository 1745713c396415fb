#include "DataQueueRegion.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace IOKitServer {

using Platform::Error;

Platform::ErrorOr<std::unique_ptr<DataQueueRegion>> DataQueueRegion::create(size_t size) {
    std::unique_ptr<DataQueueRegion> region(new DataQueueRegion);
    region->fDescriptor.reset(::memfd_create("iokit-data-queue", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!region->fDescriptor) {
        return Error::fromErrno("memfd_create");
    }
    if (::ftruncate(region->fDescriptor.get(), static_cast<off_t>(size)) != 0) {
        return Error::fromErrno("ftruncate");
    }
    // A client maps the whole size and reads it; were the memory cut short under it (by
    // anyone holding the descriptor), its reads would fault. Clients refuse memory
    // without this seal, and the seal itself can no longer be changed.
    if (::fcntl(region->fDescriptor.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        return Error::fromErrno("cannot seal the data queue");
    }
    region->fMemory =
        TRY(Platform::MappedMemory::map(region->fDescriptor.get(), size, PROT_READ | PROT_WRITE));
    region->fWriter = Platform::IOKit::IODataQueueWriter::create(region->fMemory.address(), size);
    if (!region->fWriter) {
        return Error::fromCode(EINVAL, "no data queue fits in " + std::to_string(size) + " bytes");
    }
    return region;
}

Platform::ErrorOr<bool> DataQueueRegion::enqueue(const void* data, uint32_t length) {
    using Result = Platform::IOKit::IODataQueueWriter::EnqueueResult;
    const Result result = fWriter->enqueue(data, length);
    if (result == Result::NoSpace) {
        return Error::fromCode(ENOSPC, "the data queue is full");
    }
    return result == Result::EnqueuedIntoEmpty;
}

} // namespace IOKitServer
