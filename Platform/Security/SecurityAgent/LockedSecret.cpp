#include "LockedSecret.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Security {

LockedSecret::LockedSecret(std::size_t capacity) : fCapacity(capacity) {
    void* mapped =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        fCapacity = 0;
        return;
    }
    fBytes = static_cast<char*>(mapped);
    // The system call itself: the sanitizers' run-time answers mlock with success and
    // locks nothing.
    fLocked = ::syscall(SYS_mlock, fBytes, fCapacity) == 0;
    // Not in a core file, not in a child.
    ::madvise(fBytes, fCapacity, MADV_DONTDUMP);
    ::madvise(fBytes, fCapacity, MADV_DONTFORK);
}

LockedSecret::~LockedSecret() {
    if (fBytes != nullptr) {
        wipe();
        if (fLocked) {
            ::syscall(SYS_munlock, fBytes, fCapacity);
        }
        ::munmap(fBytes, fCapacity);
    }
}

void LockedSecret::wipe() {
    if (fBytes != nullptr) {
        ::explicit_bzero(fBytes, fCapacity);
    }
}

} // namespace Platform::Security
