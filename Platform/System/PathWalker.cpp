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

int OpenStart(std::string_view path, FileDescriptor* start) {
    FileDescriptor opened(
        ::open(!path.empty() && path[0] == '/' ? "/" : ".", kPathFlags | O_DIRECTORY));
    if (!opened) {
        return errno;
    }
    *start = std::move(opened);
    return 0;
}

// The usual case in one call: no component is a symbolic link, so no link rule can apply.
// Anything else (a link, a missing folder, a kernel without openat2) is left to the walk,
// which tells the cases apart.
bool OpenLinkFree(const std::string& path, FileDescriptor* folder) {
    open_how how{};
    how.flags = kPathFlags | O_DIRECTORY;
    how.resolve = RESOLVE_NO_SYMLINKS;
    FileDescriptor opened(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how))));
    if (!opened) {
        return false;
    }
    *folder = std::move(opened);
    return true;
}

// Makes the missing folder name in parent. EEXIST is no error: another process may have
// made it a moment ago, and the caller looks again.
int MakeFolderIn(int parent, const std::string& name, mode_t mode, bool forceMode) {
    if (::mkdirat(parent, name.c_str(), mode) != 0) {
        return errno == EEXIST ? 0 : errno;
    }
    if (forceMode) {
        // The umask cuts bits off mkdir's mode; the folder must have exactly these.
        FileDescriptor made(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || ::fchmod(made.get(), mode) != 0) {
            return errno;
        }
    }
    return 0;
}

class Walk {
public:
    explicit Walk(const PathWalker::Creation* creation) : fCreation(creation) {}

    int through(FileDescriptor start, const std::vector<std::string>& components, bool mayCreate,
                FileDescriptor* end) {
        FileDescriptor current = std::move(start);
        for (std::size_t i = 0; i < components.size(); ++i) {
            const bool last = i + 1 == components.size();
            FileDescriptor next;
            if (int failed = step(current.get(), components[i], mayCreate, last, &next);
                failed != 0) {
                return failed;
            }
            current = std::move(next);
        }
        *end = std::move(current);
        return 0;
    }

private:
    int step(int parent, const std::string& name, bool mayCreate, bool last, FileDescriptor* next) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            // O_PATH with O_NOFOLLOW opens a link itself, so what is checked is what is used.
            FileDescriptor opened(::openat(parent, name.c_str(), kPathFlags | O_NOFOLLOW));
            if (!opened) {
                if (errno != ENOENT) {
                    return errno;
                }
                if (!mayCreate || fCreation == nullptr) {
                    return ENOENT;
                }
                const mode_t mode = last ? fCreation->finalMode : fCreation->intermediateMode;
                if (int failed =
                        MakeFolderIn(parent, name, mode, last && fCreation->forceFinalMode);
                    failed != 0) {
                    return failed;
                }
                continue;
            }
            struct stat info {};
            if (::fstat(opened.get(), &info) != 0) {
                return errno;
            }
            if (S_ISDIR(info.st_mode)) {
                *next = std::move(opened);
                return 0;
            }
            if (S_ISLNK(info.st_mode)) {
                return follow(parent, opened.get(), info, next);
            }
            return ENOTDIR;
        }
        // Made and gone again at once: someone is racing us.
        return EIO;
    }

    // Reads the link through its own descriptor (the very link whose owner was checked)
    // and walks its target under the same rule; nothing is made at the far end of a link.
    int follow(int parent, int link, const struct stat& info, FileDescriptor* next) {
        if (!PathWalker::MayFollowLink(parent, info)) {
            return EPERM;
        }
        if (++fLinks > kMaxLinks) {
            return ELOOP;
        }
        char target[4096];
        ssize_t length = ::readlinkat(link, "", target, sizeof(target));
        if (length < 0) {
            return errno;
        }
        if (length == 0) {
            return ENOENT;
        }
        if (static_cast<std::size_t>(length) == sizeof(target)) {
            return ENAMETOOLONG;
        }
        std::string_view path(target, static_cast<std::size_t>(length));
        FileDescriptor start;
        if (path[0] == '/') {
            if (int failed = OpenStart(path, &start); failed != 0) {
                return failed;
            }
        } else {
            start.reset(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
            if (!start) {
                return errno;
            }
        }
        return through(std::move(start), Components(path), false, next);
    }

    const PathWalker::Creation* fCreation;
    int fLinks = 0;
};

} // namespace

bool PathWalker::MayFollowLink(int parent, const struct stat& link) {
    struct stat folder {};
    if (::fstat(parent, &folder) != 0) {
        return false;
    }
    if ((folder.st_mode & S_IWOTH) == 0) {
        return true;
    }
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

int PathWalker::OpenFolder(const std::string& path, FileDescriptor* folder,
                           const Creation* creation) {
    if (path.empty()) {
        return ENOENT;
    }
    if (OpenLinkFree(path, folder)) {
        return 0;
    }
    FileDescriptor start;
    if (int failed = OpenStart(path, &start); failed != 0) {
        return failed;
    }
    return Walk(creation).through(std::move(start), Components(path), true, folder);
}

int PathWalker::OpenParent(const std::string& path, FileDescriptor* parent, std::string* leaf) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return path.empty() ? ENOENT : EISDIR;
    }
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    if (int failed = OpenFolder(folder, parent); failed != 0) {
        return failed;
    }
    *leaf = std::move(name);
    return 0;
}

int PathWalker::MakeFolder(const std::string& path, mode_t mode) {
    FileDescriptor parent;
    std::string name;
    if (int failed = OpenParent(path, &parent, &name); failed != 0) {
        return failed == EISDIR ? EEXIST : failed;
    }
    return ::mkdirat(parent.get(), name.c_str(), mode) == 0 ? 0 : errno;
}

} // namespace Platform
