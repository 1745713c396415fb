#include "System/PathWalker.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace Platform {

namespace {

// As the kernel counts them before it gives ELOOP.
constexpr int kMaxLinks = 40;

// Naming a folder is enough to walk through it: a folder the caller may search but not
// list (a home below a /home of 0711) is still on the way.
constexpr int kPathFlags = O_PATH | O_CLOEXEC;

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t slash = path.find('/', at);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        at = end + 1;
    }
    return parts;
}

ErrorOr<FileDescriptor> openStart(std::string_view path) {
    const char* start = !path.empty() && path[0] == '/' ? "/" : ".";
    FileDescriptor opened(::open(start, kPathFlags | O_DIRECTORY));
    if (!opened) {
        return Error::fromErrno(std::string("open ") + start);
    }
    return opened;
}

// The usual case in one call: no component is a symbolic link, so no link rule can apply.
// Anything else (a link, a missing folder, a kernel without openat2) is left to the walk,
// which tells the cases apart.
FileDescriptor openLinkFree(const std::string& path) {
    open_how how{};
    how.flags = kPathFlags | O_DIRECTORY;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return FileDescriptor(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how))));
}

// Makes the missing folder name in parent. EEXIST is no error: another process may have
// made it a moment ago, and the caller looks again.
ErrorOr<void> makeFolderIn(int parent, const std::string& name, mode_t mode, bool forceMode) {
    if (::mkdirat(parent, name.c_str(), mode) != 0) {
        if (errno == EEXIST) {
            return {};
        }
        return Error::fromErrno("mkdir " + name);
    }
    if (forceMode) {
        // The umask cuts bits off mkdir's mode; the folder must have exactly these.
        FileDescriptor made(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || ::fchmod(made.get(), mode) != 0) {
            return Error::fromErrno("chmod " + name);
        }
    }
    return {};
}

class Walk {
public:
    explicit Walk(const PathWalker::Creation* creation) : fCreation(creation) {}

    ErrorOr<FileDescriptor> through(FileDescriptor start, const std::vector<std::string>& parts,
                                    bool mayCreate) {
        FileDescriptor current = std::move(start);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            current = TRY(step(current.get(), parts[i], mayCreate, last));
        }
        return current;
    }

private:
    ErrorOr<FileDescriptor> step(int parent, const std::string& name, bool mayCreate, bool last) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            // O_PATH with O_NOFOLLOW opens a link itself, so what is checked is what is used.
            FileDescriptor opened(::openat(parent, name.c_str(), kPathFlags | O_NOFOLLOW));
            if (!opened) {
                if (errno != ENOENT || !mayCreate || fCreation == nullptr) {
                    return Error::fromErrno("open " + name);
                }
                const mode_t mode = last ? fCreation->finalMode : fCreation->intermediateMode;
                TRY(makeFolderIn(parent, name, mode, last && fCreation->forceFinalMode));
                continue;
            }
            struct stat info {};
            if (::fstat(opened.get(), &info) != 0) {
                return Error::fromErrno("stat " + name);
            }
            if (S_ISDIR(info.st_mode)) {
                return opened;
            }
            if (S_ISLNK(info.st_mode)) {
                return follow(parent, opened.get(), info, name);
            }
            return Error::fromCode(ENOTDIR, name);
        }
        // Made and gone again at once: someone is racing us.
        return Error::fromCode(EIO, "mkdir " + name);
    }

    // Reads the link through its own descriptor (the very link whose owner was checked)
    // and walks its target under the same rule; nothing is made at the far end of a link.
    ErrorOr<FileDescriptor> follow(int parent, int link, const struct stat& info,
                                   const std::string& name) {
        if (!PathWalker::mayFollowLink(parent, info)) {
            return Error::fromCode(EPERM, "follow " + name);
        }
        if (++fLinks > kMaxLinks) {
            return Error::fromCode(ELOOP, "follow " + name);
        }
        char target[4096];
        ssize_t length = ::readlinkat(link, "", target, sizeof(target));
        if (length < 0) {
            return Error::fromErrno("readlink " + name);
        }
        if (length == 0) {
            return Error::fromCode(ENOENT, "follow " + name);
        }
        if (static_cast<std::size_t>(length) == sizeof(target)) {
            return Error::fromCode(ENAMETOOLONG, "readlink " + name);
        }
        std::string_view path(target, static_cast<std::size_t>(length));
        FileDescriptor start;
        if (path[0] == '/') {
            start = TRY(openStart(path));
        } else {
            start.reset(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
            if (!start) {
                return Error::fromErrno("dup");
            }
        }
        return through(std::move(start), components(path), false);
    }

    const PathWalker::Creation* fCreation;
    int fLinks = 0;
};

} // namespace

bool PathWalker::mayFollowLink(int parent, const struct stat& link) {
    struct stat folder {};
    if (::fstat(parent, &folder) != 0) {
        return false;
    }
    if ((folder.st_mode & S_IWOTH) == 0) {
        return true;
    }
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

ErrorOr<FileDescriptor> PathWalker::openFolder(const std::string& path, const Creation* creation) {
    if (path.empty()) {
        return Error::fromCode(ENOENT, "an empty path");
    }
    if (FileDescriptor folder = openLinkFree(path)) {
        return folder;
    }
    FileDescriptor start = TRY(openStart(path));
    return Walk(creation).through(std::move(start), components(path), true);
}

ErrorOr<PathWalker::Parent> PathWalker::openParent(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return path.empty() ? Error::fromCode(ENOENT, "an empty path")
                            : Error::fromCode(EISDIR, path);
    }
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    return Parent{TRY(openFolder(folder)), std::move(name)};
}

ErrorOr<void> PathWalker::makeFolder(const std::string& path, mode_t mode) {
    auto parent = openParent(path);
    if (!parent) {
        const Error& failed = parent.error();
        return failed.code() == EISDIR ? Error::fromCode(EEXIST, failed.context()) : failed;
    }
    if (::mkdirat(parent->folder.get(), parent->leaf.c_str(), mode) != 0) {
        return Error::fromErrno("mkdir " + path);
    }
    return {};
}

} // namespace Platform
