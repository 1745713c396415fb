#pragma once

// An exclusive open-file-description lock on a file, taken as another program would take
// it and kept for the object's life: a stand-in for a peer that holds the shared settings
// file and never lets go. Take it only after any child that must not share it has been
// started (a forked child keeps the descriptor, and so the lock, alive).

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace TestSupport {

class HeldFileLock {
public:
    explicit HeldFileLock(const std::filesystem::path& file)
        : fFd(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        fHeld = fFd >= 0 && ::fcntl(fFd, F_OFD_SETLK, &range) == 0;
    }
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;
    ~HeldFileLock() {
        if (fFd >= 0) {
            ::close(fFd);
        }
    }

    bool held() const { return fHeld; }

private:
    int fFd;
    bool fHeld = false;
};

} // namespace TestSupport
