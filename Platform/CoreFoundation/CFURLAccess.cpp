#include <CoreFoundation/CFURLAccess.h>

#include <System/FileDescriptor.h>
#include <System/PathWalker.h>

#include "Internal/CFDataImpl.h"
#include "Internal/CFURLImpl.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SInt32 errorFor(int error) {
    switch (error) {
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
        return kCFURLResourceAccessViolationError;
    default:
        return kCFURLUnknownError;
    }
}

Boolean fail(SInt32* errorCode, SInt32 code) {
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    return false;
}

bool readAll(int fd, std::vector<UInt8>& bytes, std::size_t limit) {
    UInt8 buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

// Opens the file at path with flags, never through a symbolic link: the folders on the way
// are walked under the link rule (a link that another user planted in a world-writable
// folder is refused, whatever fs.protected_symlinks says) and the file itself is opened
// with O_NOFOLLOW. -1 with errno on failure.
int openBelowTrustedFolders(const std::string& path, int flags, mode_t mode = 0) {
    Platform::FileDescriptor folder;
    std::string name;
    if (int failed = Platform::PathWalker::OpenParent(path, &folder, &name); failed != 0) {
        errno = failed;
        return -1;
    }
    return ::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
}

// Opens the file for writing, creating it with 0666 under the mask when it is absent. An
// existing file is opened without O_CREAT: Linux (fs.protected_regular) refuses O_CREAT on
// another user's file in a sticky shared folder, which is where the settings file lies.
int openForWriting(const std::string& path) {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = openBelowTrustedFolders(path, kFlags);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        // O_EXCL also fails on a symbolic link, dangling or not; the next open then refuses it.
        fd = openBelowTrustedFolders(path, kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

} // namespace

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url,
                                                 CFDataRef* resourceData,
                                                 CFDictionaryRef* properties, CFArrayRef,
                                                 SInt32* errorCode) {
    if (properties != nullptr) {
        *properties = nullptr;
    }
    if (url == nullptr) {
        return fail(errorCode, kCFURLImproperArgumentsError);
    }
    if (resourceData == nullptr) {
        return true; // nothing asked for
    }
    std::string path =
        CF::cast<__CFURL>(url, "CFURLCreateDataAndPropertiesFromResource")->absolutePath();
    // Open first and look at what was opened: no window between a check and the open.
    Platform::FileDescriptor fd(openBelowTrustedFolders(path, O_RDONLY | O_NONBLOCK));
    if (!fd) {
        return fail(errorCode, errorFor(errno));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        return fail(errorCode, errorFor(errno));
    }
    if (!S_ISREG(info.st_mode) || info.st_size > kCFURLMaximumResourceSize) {
        return fail(errorCode, kCFURLResourceAccessViolationError);
    }
    std::vector<UInt8> bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    if (!readAll(fd.get(), bytes, kCFURLMaximumResourceSize)) {
        return fail(errorCode,
                    errno == EFBIG ? kCFURLResourceAccessViolationError : kCFURLUnknownError);
    }
    *resourceData = new __CFData(bytes.data(), static_cast<CFIndex>(bytes.size()), false);
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef,
                                              SInt32* errorCode) {
    if (url == nullptr || dataToWrite == nullptr) {
        return fail(errorCode, kCFURLImproperArgumentsError);
    }
    const __CFURL* u = CF::cast<__CFURL>(url, "CFURLWriteDataAndPropertiesToResource");
    const __CFData* data = CF::cast<__CFData>(dataToWrite, "CFURLWriteDataAndPropertiesToResource");
    std::string path = u->absolutePath();
    // In place, so the file keeps its owner and rights; never through a symbolic link, and
    // never blocking on a FIFO. Truncate only once it is known to be a regular file with no
    // other name.
    Platform::FileDescriptor fd(openForWriting(path));
    if (!fd) {
        return fail(errorCode, errorFor(errno));
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        return fail(errorCode, errorFor(errno));
    }
    // A second name for the file (a hard link) could be another user's file planted here;
    // writing through it would change that file.
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
        return fail(errorCode, kCFURLResourceAccessViolationError);
    }
    if (::ftruncate(fd.get(), 0) != 0 ||
        !Platform::WriteAll(fd.get(), data->bytes(), static_cast<std::size_t>(data->length()))) {
        return fail(errorCode, errorFor(errno));
    }
    if (::close(fd.release()) != 0) {
        return fail(errorCode, errorFor(errno));
    }
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    return true;
}

Boolean CFURLDestroyResource(CFURLRef url, SInt32* errorCode) {
    if (url == nullptr) {
        return fail(errorCode, kCFURLImproperArgumentsError);
    }
    const __CFURL* u = CF::cast<__CFURL>(url, "CFURLDestroyResource");
    std::string path = u->absolutePath();
    int result = u->fIsDirectory ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (result != 0) {
        return fail(errorCode, errorFor(errno));
    }
    if (errorCode != nullptr) {
        *errorCode = 0;
    }
    return true;
}
