#pragma once

// Whether two open files hold the same first `size` bytes, read by position (neither
// descriptor's offset moves). Header-only, so that the statically linked trampoline has it
// too.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace Platform {

inline bool sameBytes(int a, int b, off_t size) {
    char left[16384];
    char right[sizeof(left)];
    for (off_t done = 0; done < size;) {
        const ssize_t n = ::pread(a, left, sizeof(left), done);
        if (n <= 0 || ::pread(b, right, static_cast<std::size_t>(n), done) != n ||
            std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace Platform
