#pragma once

// An open-file-description lock (fcntl F_OFD_SETLK) on a whole file, held for a scope.
// The lock belongs to the open file description, not to the process: two descriptors
// that one process opened on the same file conflict as two processes would, and the lock
// goes when it is released or when its last descriptor closes.
//
// The wait for it is bounded, so a holder that never lets go (another user's program
// stopped in a debugger, or hostile) cannot hang whoever needs the file next; a later
// wait on that same file, while its holder has just kept someone waiting the full bound,
// tries only once, so that a caller that touches the file several times in a row is held
// up by one bound, not by one bound per touch.

#include <System/ErrorOr.h>

#include <chrono>
#include <utility>

namespace Platform {

class FileLock {
public:
    enum class Kind { Shared, Exclusive };

    // Long enough for any holder that is only reading or writing a small file, even on a
    // loaded machine; short enough that an arriving device is still configured promptly.
    static constexpr std::chrono::milliseconds kBoundedWait{1000};

    FileLock() = default;
    FileLock(FileLock&& other) noexcept : fFd(std::exchange(other.fFd, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { reset(); }

    // Locks the whole file open on fd (which stays the caller's; Exclusive needs it open
    // for writing). Fails with ETIMEDOUT when another holder kept it past the bound, or
    // with an errno of fcntl.
    static ErrorOr<FileLock> acquire(int fd, Kind kind,
                                     std::chrono::milliseconds bound = kBoundedWait);

    bool isHeld() const { return fFd >= 0; }
    void reset();

private:
    explicit FileLock(int fd) : fFd(fd) {}

    int fFd = -1;
};

} // namespace Platform
