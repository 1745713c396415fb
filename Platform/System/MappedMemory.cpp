/*
 * Wraps a shared mmap() in an owner that unmaps it on reset or move assignment.
 */
#include "System/MappedMemory.h"

#include <sys/mman.h>

namespace Platform {

ErrorOr<MappedMemory> MappedMemory::map(int fd, std::size_t length, int protection) {
    void* address = ::mmap(nullptr, length, protection, MAP_SHARED, fd, 0);
    // Failure is MAP_FAILED, not null, so isValid() would not catch it.
    if (address == MAP_FAILED) {
        return Error::fromErrno("mmap");
    }
    return MappedMemory(address, length);
}

MappedMemory& MappedMemory::operator=(MappedMemory&& other) noexcept {
    if (this != &other) {
        reset();
        fAddress = std::exchange(other.fAddress, nullptr);
        fLength = std::exchange(other.fLength, 0);
    }
    return *this;
}

void MappedMemory::reset() {
    // Nulling the address makes a repeated reset, or one after a move, do nothing.
    if (void* address = std::exchange(fAddress, nullptr)) {
        ::munmap(address, std::exchange(fLength, 0));
    }
}

} // namespace Platform
