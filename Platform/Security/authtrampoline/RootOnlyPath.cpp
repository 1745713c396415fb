/*
 * Walks an absolute path from "/" one component at a time, checking the owner and mode of each
 * object on the descriptor that the next step starts from. A link, "." or ".." does not continue
 * the walk: the path is rewritten without it and walked again from "/", with one count bounding
 * all such restarts. The object at the end is then opened for reading through its descriptor. Both
 * public calls use this walk and differ in whether a missing name is an error.
 */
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

// Empty components vanish, so "/usr//lib/" gives "usr" and "lib", and "/" gives no components at
// all.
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

// Joins the components from `from` up to but not including `to`. An empty range gives "/", so
// callers that want nothing appended must handle that case themselves.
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
    // Links come first because their mode usually shows write access for everyone, which would
    // otherwise refuse them.
    if (S_ISLNK(status.st_mode) || !othersMayWrite(status)) {
        return true;
    }
    // A folder of root's with mode 1777 passes and one with 0777 does not. The sticky bit helps
    // only folders: a file of root's that its group may write is refused with or without it.
    return S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
}

// Why a path is refused: EPERM with the reason, as the trampoline reports it.
Error refused(const std::string& why) {
    return Error::fromCode(EPERM, why);
}

} // namespace

ErrorOr<FileDescriptor> RootOnlyPath::open(const std::string& path) {
    return walk(path, false, 0);
}

ErrorOr<void> RootOnlyPath::checkFolderOrAbsent(const std::string& path) {
    // An empty descriptor is the walk's answer for an absent path and counts as success; errors
    // have already been returned by TRY.
    const FileDescriptor fd = TRY(walk(path, true, 0));
    if (fd) {
        struct stat status {};
        if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return refused(path + " is not a folder");
        }
    }
    return {};
}

ErrorOr<FileDescriptor> RootOnlyPath::walk(const std::string& path, bool absentAllowed, int links) {
    if (path.empty() || path[0] != '/') {
        return refused("\"" + path + "\" is not an absolute path");
    }
    const std::vector<std::string> parts = componentsOf(path);
    // O_PATH gives a handle for fstat and openat without opening the object for reading, so
    // looking at a device or a FIFO on the way has no side effects.
    FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!current || ::fstat(current.get(), &status) != 0 || !onlyRootChanges(status)) {
        return refused("/ is not a folder that only root can change");
    }
    // At the start of each round `current` is the folder reached by the first i components and
    // `status` is its state, already checked.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        const std::string here = joined(parts, 0, i + 1);
        if (name == "." || name == "..") {
            // What has been walked holds no link (a link starts the walk again from what it
            // names), so the folder above is the one named by the path without its end.
            if (links >= kMaxLinks) {
                return refused(path + ": too many links");
            }
            const std::string rest = i + 1 < parts.size() ? joined(parts, i + 1, parts.size()) : "";
            // For "/a/b/../c", i is 2, `before` is "/a" and `rest` is "/c", so the walk starts
            // again on "/a/c". For "." the component before it stays: "/a/./c" also gives "/a/c".
            // A ".." directly under "/" stays at "/".
            const std::string before = joined(parts, 0, name == "." || i == 0 ? i : i - 1);
            return walk((before == "/" ? "" : before) + (rest.empty() ? "/" : rest), absentAllowed,
                        links + 1);
        }
        // This must be taken from the parent before `status` moves on. In a folder others may
        // write, anyone could create the missing name, so its absence is no assurance there: a
        // missing "/tmp/lib" is refused where "/tmp" has mode 1777.
        const bool sticky = othersMayWrite(status);
        FileDescriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // The missing name may be in the middle of the path. Nothing below it can exist until
            // root creates it, so the rest need not be looked at.
            if (errno == ENOENT && absentAllowed && !sticky) {
                return FileDescriptor();
            }
            return refused(here + ": " + (errno == ENOENT ? "missing" : "cannot be opened"));
        }
        struct stat nextStatus {};
        if (::fstat(next.get(), &nextStatus) != 0 || !onlyRootChanges(nextStatus)) {
            return refused(here + " is not only root's to change");
        }
        if (S_ISLNK(nextStatus.st_mode)) {
            char target[PATH_MAX];
            // The empty name makes the call read the link that `next` already holds, so the target
            // comes from the link just checked. The result has no NUL at its end, hence the
            // explicit length below.
            const ssize_t length = ::readlinkat(next.get(), "", target, sizeof(target) - 1);
            if (length <= 0 || links >= kMaxLinks) {
                return refused(here + ": a link that cannot be followed");
            }
            const std::string to(target, static_cast<std::size_t>(length));
            const std::string rest = i + 1 < parts.size() ? joined(parts, i + 1, parts.size()) : "";
            const std::string folder = joined(parts, 0, i);
            // A relative target starts from the folder that holds the link: with "/usr/lib64/x"
            // and a link "lib64" to "lib", the result is "/usr/lib/x". An absolute target replaces
            // everything before it, and `rest` follows in both cases.
            const std::string resolved =
                (to[0] == '/' ? to : (folder == "/" ? "" : folder) + "/" + to) + rest;
            return walk(resolved, absentAllowed, links + 1);
        }
        const bool last = i + 1 == parts.size();
        if (!last && !S_ISDIR(nextStatus.st_mode)) {
            return refused(here + " is not a folder");
        }
        // A sticky folder is accepted on the way but not as the end, because others could add
        // files of their own to it.
        if (last && S_ISDIR(nextStatus.st_mode) && othersMayWrite(nextStatus)) {
            return refused(here + " is writable by others than root");
        }
        current = std::move(next);
        status = nextStatus;
    }
    // Devices, sockets and FIFOs are turned away before the real open, which could block or have
    // effects on them.
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
        return refused(path + " is neither a file nor a folder");
    }
    // Opened for reading from the very object that was checked.
    const int flags = O_RDONLY | O_CLOEXEC | (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
    // An O_PATH descriptor cannot be read from, so the object is opened again through its entry in
    // /proc. Comparing device and inode confirms that this gave the same object and not another
    // one.
    const std::string self = "/proc/self/fd/" + std::to_string(current.get());
    FileDescriptor fd(::open(self.c_str(), flags));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        return refused(path + " cannot be opened");
    }
    return fd;
}

} // namespace Platform::Security
