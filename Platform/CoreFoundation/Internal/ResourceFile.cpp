#include "Internal/ResourceFile.h"

#include <CoreFoundation/CFURLAccess.h>
#include <System/PathWalker.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CF::ResourceFile {

using Platform::Error;
using Platform::ErrorOr;

namespace {

constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

ErrorOr<void> OpenIn(OpenedFile* file, int flags, mode_t mode) {
    file->fd.reset(::openat(file->folder.get(), file->name.c_str(), flags | kOpenFlags, mode));
    if (!file->fd) {
        return Error::fromErrno("open " + file->name);
    }
    return {};
}

bool FailedWith(const ErrorOr<void>& result, int code) {
    return result.isError() && result.error().code() == code;
}

// The mask cut bits off the mode the file was made with. The mask is the process's: a
// library that set it to 0 meanwhile would let every other thread make files writable by
// anyone, so the bits are set on the file instead. A file that cannot have them goes.
ErrorOr<void> GiveMadeMode(OpenedFile* file) {
    if (::fchmod(file->fd.get(), *file->madeMode) == 0) {
        return {};
    }
    const int failed = errno;
    ::unlinkat(file->folder.get(), file->name.c_str(), 0);
    file->fd.reset();
    return Error::fromCode(failed == EEXIST ? EIO : failed, "fchmod " + file->name);
}

ErrorOr<void> OpenOrCreateIn(OpenedFile* file, int flags) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto opened = OpenIn(file, flags, 0); !FailedWith(opened, ENOENT)) {
            return opened;
        }
        // O_EXCL also fails on a symbolic link, dangling or not; the next open refuses it.
        auto created = OpenIn(file, flags | O_CREAT | O_EXCL, file->madeMode.value_or(0666));
        if (!created.isError() && file->madeMode) {
            created = GiveMadeMode(file);
        }
        if (!FailedWith(created, EEXIST)) {
            file->created = !created.isError();
            return created;
        }
    }
    return Error::fromCode(EEXIST, "create " + file->name);
}

ErrorOr<struct stat> StatusOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Error::fromErrno("fstat");
    }
    return info;
}

} // namespace

bool HasItsName(const OpenedFile& file) {
    struct stat opened {};
    struct stat named {};
    // Inode numbers are unique only within one file system, so the device must match too. A name
    // that is gone or has become a link gives false.
    return ::fstat(file.fd.get(), &opened) == 0 &&
           ::fstatat(file.folder.get(), file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

SInt32 URLErrorFor(const Error& error) {
    // An error is a failure whatever its code: one without an errno (0) is unknown.
    switch (error.code()) {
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

ErrorOr<OpenedFile> Open(const std::string& path, int flags, bool create,
                         std::optional<mode_t> madeMode) {
    auto [folder, name] = TRY(Platform::PathWalker::openParent(path));
    OpenedFile file;
    file.folder = std::move(folder);
    file.name = std::move(name);
    file.mayCreate = create;
    file.madeMode = madeMode;
    TRY(create ? OpenOrCreateIn(&file, flags) : OpenIn(&file, flags, 0));
    return file;
}

ErrorOr<void> CheckReadable(int fd) {
    const struct stat info = TRY(StatusOf(fd));
    if (!S_ISREG(info.st_mode)) {
        return Error::fromCode(EACCES, "not a regular file");
    }
    if (info.st_size > kCFURLMaximumResourceSize) {
        return Error::fromCode(EFBIG, "larger than a resource may be");
    }
    return {};
}

ErrorOr<void> CheckWritable(int fd) {
    const struct stat info = TRY(StatusOf(fd));
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
        return Error::fromCode(EACCES, "not a regular file of one name");
    }
    return {};
}

ErrorOr<Platform::FileLock> Lock(const std::string& path, int flags, Platform::FileLock::Kind kind,
                                 OpenedFile* file) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto lock = Platform::FileLock::acquire(file->fd.get(), kind);
        if (lock.isError()) {
            const int failed = lock.error().code();
            if (failed == ENOLCK || failed == EINVAL || failed == EOPNOTSUPP) {
                // A file system without record locks (some network and FUSE ones): nobody
                // can lock the file there, so the calls go on as they did before there were
                // locks.
                return Platform::FileLock();
            }
            return lock;
        }
        if (kind == Platform::FileLock::Kind::Shared || HasItsName(*file)) {
            return lock;
        }
        lock->reset();
        OpenedFile again = TRY(Open(path, flags, file->mayCreate, file->madeMode));
        again.created = again.created || file->created;
        *file = std::move(again);
    }
    // Replaced again and again while we waited.
    return Error::fromCode(EAGAIN, "lock " + path);
}

ErrorOr<std::vector<UInt8>> ReadWhole(int fd) {
    std::vector<UInt8> bytes;
    UInt8 buffer[16384];
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno("read");
        }
        if (n == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
        offset += n;
        if (bytes.size() > static_cast<std::size_t>(kCFURLMaximumResourceSize)) {
            return Error::fromCode(EFBIG, "larger than a resource may be");
        }
    }
}

ErrorOr<void> WriteWhole(int fd, const UInt8* bytes, std::size_t length) {
    if (::lseek(fd, 0, SEEK_SET) != 0 || ::ftruncate(fd, 0) != 0) {
        return Error::fromErrno("truncate");
    }
    return Platform::WriteAll(fd, bytes, length);
}

} // namespace CF::ResourceFile
