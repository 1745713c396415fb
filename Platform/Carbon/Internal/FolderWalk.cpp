#include "Carbon/Internal/FolderWalk.h"

#include <System/FileDescriptor.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace Platform::Carbon {

namespace {

// A walk only needs to name each folder, not to read it: a folder the caller may search
// but not list (a home below a /home of 0711) is still on the way.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The usual case in one call: every folder on the path is there and none is a symbolic
// link, so no link rule can apply and nothing is to be made. Anything else (a missing
// folder, a link, a kernel without openat2) is left to the walk, which tells the cases
// apart.
bool IsPlainFolderPath(const std::string& path) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    FileDescriptor folder(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how))));
    return folder.isValid();
}

std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            components.emplace_back(part);
        }
        at = end + 1;
    }
    return components;
}

// The rule the kernel applies with fs.protected_symlinks: inside a world-writable folder
// only a link of the follower's own or of the folder's owner is trusted.
bool MayFollowLink(int parent, const struct stat& link) {
    struct stat folder {};
    if (::fstat(parent, &folder) != 0) {
        return false;
    }
    if ((folder.st_mode & S_IWOTH) == 0) {
        return true;
    }
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// Makes the missing folder `name` in parent. EEXIST is no error: another process may
// have made it a moment ago, and the caller looks again.
OSErr MakeFolder(int parent, const std::string& name, mode_t mode, bool forceMode) {
    if (::mkdirat(parent, name.c_str(), mode) != 0) {
        return errno == EEXIST ? OSErr{noErr} : FileManagerErrorFromErrno(errno);
    }
    if (forceMode) {
        // The umask cuts bits off mkdir's mode; the folder must have exactly these.
        FileDescriptor made(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || ::fchmod(made.get(), mode) != 0) {
            return FileManagerErrorFromErrno(errno);
        }
    }
    return noErr;
}

// `name` in parent is no folder of its own: a symbolic link, followed if the link rule
// allows it, or something else.
OSErr StepThroughLink(int parent, const std::string& name, FileDescriptor* next) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return FileManagerErrorFromErrno(errno);
    }
    if (!S_ISLNK(st.st_mode)) {
        return dirNFErr;
    }
    if (!MayFollowLink(parent, st)) {
        return permErr;
    }
    FileDescriptor opened(::openat(parent, name.c_str(), kFolderFlags));
    if (!opened) {
        return FileManagerErrorFromErrno(errno);
    }
    *next = std::move(opened);
    return noErr;
}

// Opens the folder `name` in parent, making it first if it is missing and create is set.
OSErr Step(int parent, const std::string& name, bool create, mode_t mode, bool forceMode,
           FileDescriptor* next) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NOFOLLOW with O_DIRECTORY opens only a real folder; a link gives ENOTDIR.
        FileDescriptor opened(::openat(parent, name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (opened) {
            *next = std::move(opened);
            return noErr;
        }
        if (errno == ENOTDIR) {
            return StepThroughLink(parent, name, next);
        }
        if (errno != ENOENT) {
            return FileManagerErrorFromErrno(errno);
        }
        if (!create) {
            return fnfErr;
        }
        if (OSErr made = MakeFolder(parent, name, mode, forceMode); made != noErr) {
            return made;
        }
    }
    // Made and gone again at once: someone is racing us.
    return ioErr;
}

} // namespace

OSErr FileManagerErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return fnfErr;
    case ENOTDIR:
        return dirNFErr;
    case EACCES:
    case EPERM:
    case ELOOP:
        return permErr;
    case EROFS:
        return wPrErr;
    case ENOSPC:
    case EDQUOT:
        return dskFulErr;
    case ENAMETOOLONG:
        return bdNamErr;
    case EEXIST:
        return dupFNErr;
    default:
        return ioErr;
    }
}

OSErr ReachFolder(const FolderLocation& location, bool create) {
    if (location.path.empty() || location.path[0] != '/') {
        return fnfErr;
    }
    if (IsPlainFolderPath(location.path)) {
        return noErr;
    }
    FileDescriptor current(::open("/", kFolderFlags));
    if (!current) {
        return FileManagerErrorFromErrno(errno);
    }
    std::vector<std::string> components = Components(location.path);
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        FileDescriptor next;
        OSErr status = Step(current.get(), components[i], create,
                            last ? location.finalMode : location.intermediateMode,
                            last && location.forceFinalMode, &next);
        if (status != noErr) {
            return status;
        }
        current = std::move(next);
    }
    return noErr;
}

} // namespace Platform::Carbon
