#include "System/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0; // to the end, however far the file grows
    return range;
}

// EAGAIN while another description holds a conflicting lock.
ErrorOr<void> tryLock(int fd, FileLock::Kind kind) {
    struct flock range = wholeFile(kind == FileLock::Kind::Shared ? F_RDLCK : F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &range) == 0) {
        return {};
    }
    return Error::fromCode(errno == EACCES ? EAGAIN : errno, "lock");
}

// The file whose holder last kept a waiter past the bound, and until when a new wait on
// it only tries once.
class StuckFiles {
public:
    bool isStuck(const struct stat& file) {
        std::lock_guard<std::mutex> guard(fMutex);
        return fUntil > Clock::now() && file.st_dev == fDevice && file.st_ino == fInode;
    }
    void remember(const struct stat& file, std::chrono::milliseconds bound) {
        std::lock_guard<std::mutex> guard(fMutex);
        fDevice = file.st_dev;
        fInode = file.st_ino;
        fUntil = Clock::now() + bound;
    }
    void forget() {
        std::lock_guard<std::mutex> guard(fMutex);
        fUntil = {};
    }

private:
    std::mutex fMutex;
    dev_t fDevice = 0;
    ino_t fInode = 0;
    Clock::time_point fUntil;
};

StuckFiles& theStuckFiles() {
    static StuckFiles files;
    return files;
}

// The kernel has a blocking lock request but no timed one, and tells nobody when a lock
// is released; so the bounded wait asks again, at first often (holders of this file keep
// it for well under a millisecond), then every few milliseconds.
ErrorOr<void> waitForLock(int fd, FileLock::Kind kind, std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    std::chrono::microseconds pause{200};
    for (;;) {
        auto locked = tryLock(fd, kind);
        if (locked || locked.error().code() != EAGAIN) {
            return locked;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return Error::fromCode(ETIMEDOUT, "lock");
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds{8000});
    }
}

} // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        reset();
        fFd = std::exchange(other.fFd, -1);
    }
    return *this;
}

ErrorOr<FileLock> FileLock::acquire(int fd, Kind kind, std::chrono::milliseconds bound) {
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return Error::fromErrno("lock");
    }
    const bool stuck = theStuckFiles().isStuck(file);
    auto locked = waitForLock(fd, kind, stuck ? std::chrono::milliseconds{0} : bound);
    if (!locked && locked.error().code() == ETIMEDOUT && !stuck) {
        theStuckFiles().remember(file, bound);
    }
    TRY(std::move(locked));
    if (stuck) {
        theStuckFiles().forget(); // its holder has let go
    }
    return FileLock(fd);
}

void FileLock::reset() {
    if (fFd < 0) {
        return;
    }
    struct flock range = wholeFile(F_UNLCK);
    ::fcntl(std::exchange(fFd, -1), F_OFD_SETLK, &range);
}

} // namespace Platform
