#include "RootOnlyPath.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Security {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at) {
            parts.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string path;
    for (std::size_t i = from; i < to; ++i) {
        path += "/" + parts[i];
    }
    return path.empty() ? "/" : path;
}

bool othersMayWrite(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Root's, and where others may write only a sticky folder (or a link, whose mode means
// nothing).
bool onlyRootChanges(const struct stat& status) {
    if (status.st_uid != 0) {
        return false;
    }
    if (S_ISLNK(status.st_mode) || !othersMayWrite(status)) {
        return true;
    }
    return S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fFd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fFd >= 0) {
            ::close(fFd);
        }
    }
    int get() const { return fFd; }
    void reset(int fd) {
        if (fFd >= 0) {
            ::close(fFd);
        }
        fFd = fd;
    }
    int release() {
        const int fd = fFd;
        fFd = -1;
        return fd;
    }

private:
    int fFd;
};

} // namespace

int RootOnlyPath::open(const std::string& path, std::string* why) {
    return walk(path, false, 0, why);
}

bool RootOnlyPath::isFolderOrAbsent(const std::string& path, std::string* why) {
    const int fd = walk(path, true, 0, why);
    if (fd == -1) {
        return false;
    }
    if (fd >= 0) {
        struct stat status {};
        const bool folder = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
        ::close(fd);
        if (!folder) {
            *why = path + " is not a folder";
            return false;
        }
    }
    return true;
}

// -1 when refused; -2 for a path that names nothing yet where only root may add it (only
// when `absentAllowed`).
int RootOnlyPath::walk(const std::string& path, bool absentAllowed, int links, std::string* why) {
    if (path.empty() || path[0] != '/') {
        *why = "\"" + path + "\" is not an absolute path";
        return -1;
    }
    const std::vector<std::string> parts = componentsOf(path);
    Descriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (current.get() < 0 || ::fstat(current.get(), &status) != 0 || !onlyRootChanges(status)) {
        *why = "/ is not a folder that only root can change";
        return -1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        const std::string here = joined(parts, 0, i + 1);
        if (name == "." || name == "..") {
            // What has been walked holds no link (a link starts the walk again from what it
            // names), so the folder above is the one named by the path without its end.
            if (links >= kMaxLinks) {
                *why = path + ": too many links";
                return -1;
            }
            const std::string rest = i + 1 < parts.size() ? joined(parts, i + 1, parts.size()) : "";
            const std::string before = joined(parts, 0, name == "." || i == 0 ? i : i - 1);
            return walk((before == "/" ? "" : before) + (rest.empty() ? "/" : rest), absentAllowed,
                        links + 1, why);
        }
        const bool sticky = othersMayWrite(status);
        Descriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            if (errno == ENOENT && absentAllowed && !sticky) {
                return -2;
            }
            *why = here + ": " + (errno == ENOENT ? "missing" : "cannot be opened");
            return -1;
        }
        struct stat nextStatus {};
        if (::fstat(next.get(), &nextStatus) != 0 || !onlyRootChanges(nextStatus)) {
            *why = here + " is not only root's to change";
            return -1;
        }
        if (S_ISLNK(nextStatus.st_mode)) {
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(next.get(), "", target, sizeof(target) - 1);
            if (length <= 0 || links >= kMaxLinks) {
                *why = here + ": a link that cannot be followed";
                return -1;
            }
            const std::string to(target, static_cast<std::size_t>(length));
            const std::string rest = i + 1 < parts.size() ? joined(parts, i + 1, parts.size()) : "";
            const std::string folder = joined(parts, 0, i);
            const std::string resolved =
                (to[0] == '/' ? to : (folder == "/" ? "" : folder) + "/" + to) + rest;
            return walk(resolved, absentAllowed, links + 1, why);
        }
        const bool last = i + 1 == parts.size();
        if (!last && !S_ISDIR(nextStatus.st_mode)) {
            *why = here + " is not a folder";
            return -1;
        }
        if (last && S_ISDIR(nextStatus.st_mode) && othersMayWrite(nextStatus)) {
            *why = here + " is writable by others than root";
            return -1;
        }
        current.reset(next.release());
        status = nextStatus;
    }
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
        *why = path + " is neither a file nor a folder";
        return -1;
    }
    // Opened for reading from the very object that was checked.
    const int flags = O_RDONLY | O_CLOEXEC | (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
    const std::string self = "/proc/self/fd/" + std::to_string(current.get());
    const int fd = ::open(self.c_str(), flags);
    struct stat opened {};
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        if (fd >= 0) {
            ::close(fd);
        }
        *why = path + " cannot be opened";
        return -1;
    }
    return fd;
}

} // namespace Platform::Security
