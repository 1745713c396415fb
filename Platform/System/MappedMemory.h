#pragma once

// Owns one mmap()ed region and unmaps it when it goes.

#include <System/ErrorOr.h>

#include <cstddef>
#include <utility>

namespace Platform {

class MappedMemory {
public:
    MappedMemory() = default;
    // Maps `length` bytes of `fd` from offset 0, shared, with the given protection.
    static ErrorOr<MappedMemory> map(int fd, std::size_t length, int protection);
    // Takes over a region that someone else mapped.
    MappedMemory(void* address, std::size_t length) : fAddress(address), fLength(length) {}
    MappedMemory(MappedMemory&& other) noexcept
        : fAddress(std::exchange(other.fAddress, nullptr)),
          fLength(std::exchange(other.fLength, 0)) {}
    MappedMemory& operator=(MappedMemory&& other) noexcept;
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;
    ~MappedMemory() { reset(); }

    void* address() const { return fAddress; }
    std::size_t length() const { return fLength; }
    bool isValid() const { return fAddress != nullptr; }

    // Gives the mapping up without unmapping it.
    void* release() {
        fLength = 0;
        return std::exchange(fAddress, nullptr);
    }
    void reset();

private:
    void* fAddress = nullptr;
    std::size_t fLength = 0;
};

} // namespace Platform
