#include "Internal/ResourceFile.h"

#include <CoreFoundation/CFURLAccess.h>
#include <System/PathWalker.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CF::ResourceFile {

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

int OpenIn(OpenedFile* file, int flags, mode_t mode) {
    file->fd.reset(::openat(file->folder.get(), file->name.c_str(), flags | kOpenFlags, mode));
    return file->fd ? 0 : errno;
}

// The mask cut bits off the mode the file was made with. The mask is the process's: a
// library that set it to 0 meanwhile would let every other thread make files writable by
// anyone, so the bits are set on the file instead. A file that cannot have them goes.
int GiveMadeMode(OpenedFile* file) {
    if (::fchmod(file->fd.get(), *file->madeMode) == 0) {
        return 0;
    }
    const int failed = errno;
    ::unlinkat(file->folder.get(), file->name.c_str(), 0);
    file->fd.reset();
    return failed == EEXIST ? EIO : failed;
}

int OpenOrCreateIn(OpenedFile* file, int flags) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (int failed = OpenIn(file, flags, 0); failed != ENOENT) {
            return failed;
        }
        // O_EXCL also fails on a symbolic link, dangling or not; the next open refuses it.
        int failed = OpenIn(file, flags | O_CREAT | O_EXCL, file->madeMode.value_or(0666));
        if (failed == 0 && file->madeMode) {
            failed = GiveMadeMode(file);
        }
        if (failed != EEXIST) {
            file->created = failed == 0;
            return failed;
        }
    }
    return EEXIST;
}

} // namespace

bool HasItsName(const OpenedFile& file) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(file.fd.get(), &opened) == 0 &&
           ::fstatat(file.folder.get(), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

SInt32 URLErrorFor(int error) {
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
    case ENOTDIR:
        return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP: // a symbolic link at the file's place
    case EISDIR:
    case ENXIO: // a FIFO with no reader
    case ETXTBSY:
    case EFBIG:
        return kCFURLResourceAccessViolationError;
    case ETIMEDOUT:
        return kCFURLTimeoutError;
    default:
        return kCFURLUnknownError;
    }
}

int Open(const std::string& path, int flags, bool create, OpenedFile* file) {
    if (int failed = Platform::PathWalker::OpenParent(path, &file->folder, &file->name);
        failed != 0) {
        return failed;
    }
    file->mayCreate = create;
    return create ? OpenOrCreateIn(file, flags) : OpenIn(file, flags, 0);
}

int CheckReadable(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return EACCES;
    }
    return info.st_size > kCFURLMaximumResourceSize ? EFBIG : 0;
}

int CheckWritable(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    return S_ISREG(info.st_mode) && info.st_nlink == 1 ? 0 : EACCES;
}

int Lock(const std::string& path, int flags, Platform::FileLock::Kind kind, OpenedFile* file,
         Platform::FileLock* lock) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int failed = Platform::FileLock::Acquire(file->fd.get(), kind, lock);
        if (failed == ENOLCK || failed == EINVAL || failed == EOPNOTSUPP) {
            // A file system without record locks (some network and FUSE ones): nobody can
            // lock the file there, so the calls go on as they did before there were locks.
            return 0;
        }
        if (failed != 0) {
            return failed;
        }
        if (kind == Platform::FileLock::Kind::Shared || HasItsName(*file)) {
            return 0;
        }
        lock->reset();
        OpenedFile again;
        again.madeMode = file->madeMode;
        if (int reopened = Open(path, flags, file->mayCreate, &again); reopened != 0) {
            return reopened;
        }
        again.created = again.created || file->created;
        *file = std::move(again);
    }
    return EAGAIN; // replaced again and again while we waited
}

int ReadWhole(int fd, std::vector<UInt8>* bytes) {
    UInt8 buffer[16384];
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        bytes->insert(bytes->end(), buffer, buffer + n);
        offset += n;
        if (bytes->size() > static_cast<std::size_t>(kCFURLMaximumResourceSize)) {
            return EFBIG;
        }
    }
}

int WriteWhole(int fd, const UInt8* bytes, std::size_t length) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || ::ftruncate(fd, 0) != 0 ||
        !Platform::WriteAll(fd, bytes, length)) {
        return errno;
    }
    return 0;
}

} // namespace CF::ResourceFile
