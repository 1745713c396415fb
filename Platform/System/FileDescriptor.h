#pragma once

// Owns one open file descriptor and closes it when it goes. The holder itself is all in
// this header, so that programs built without the platform's libraries (the set-user-ID
// trampoline) hold their descriptors with it too.

#include <System/ErrorOr.h>

#include <cstddef>
#include <unistd.h>
#include <utility>

namespace Platform {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fFd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fFd(std::exchange(other.fFd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fFd, -1));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fFd; }
    bool isValid() const { return fFd >= 0; }
    explicit operator bool() const { return isValid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fFd, -1); }
    void reset(int fd = -1) {
        const int old = std::exchange(fFd, fd);
        if (old >= 0) {
            // close() releases the descriptor even when it reports EINTR on Linux, so no
            // retry.
            ::close(old);
        }
    }

private:
    int fFd = -1;
};

// Writes all of the bytes, going on after short writes and interruptions; fails when the
// descriptor takes no more (ENOSPC for a write that took nothing without saying why).
ErrorOr<void> WriteAll(int fd, const void* bytes, std::size_t length);

} // namespace Platform
