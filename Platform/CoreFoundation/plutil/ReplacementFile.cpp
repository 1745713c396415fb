/*
 * Builds the new content in a temporary file in the target's own folder, then renames it over the
 * target. The constructor reaches the folder, creates the file and sets its owner and rights;
 * write may then be called repeatedly, and one commit ends the work. The first failure stays in
 * fError, after which write and commit only return false. The destructor removes a temporary that
 * was not committed.
 */
#include "ReplacementFile.h"

#include <System/PathWalker.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

ReplacementFile::ReplacementFile(std::string target, mode_t mode) : fTarget(std::move(target)) {
    auto parent = Platform::PathWalker::openParent(fTarget);
    if (parent.isError()) {
        // fail() takes its reason from errno, so the lookup's code is put there first.
        errno = parent.error().code();
        fail(std::string("cannot reach the folder of ").append(fTarget));
        return;
    }
    fFolder = std::move(parent->folder);
    fName = std::move(parent->leaf);
    if (!createTemporary()) {
        fail(std::string("cannot create a file beside ").append(fTarget));
        return;
    }
    struct stat info;
    if (::fstatat(fFolder.get(), fName.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::geteuid() == 0) {
        // Keep the owner of the file that is replaced, as far as we may.
        if (::fchown(fFd.get(), info.st_uid, info.st_gid) != 0) {
            fail(std::string("cannot keep the owner of ").append(fTarget));
        }
    }
    // Comes after fchown, which can clear the set-user-ID and set-group-ID bits. The mask drops
    // the file type a st_mode carries: 0100644 becomes 0644.
    if (::fchmod(fFd.get(), mode & 07777) != 0) {
        fail(std::string("cannot set the rights of ").append(fTarget));
    }
}

ReplacementFile::~ReplacementFile() {
    if (!fCommitted && !fTemporary.empty()) {
        ::unlinkat(fFolder.get(), fTemporary.c_str(), 0);
    }
}

// As mkstemp, but in the folder already reached.
bool ReplacementFile::createTemporary() {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // Both bounds are inclusive: 62 characters and the ending NUL make a size of 63, so the last
    // index is 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".plutil-";
        for (int i = 0; i < 6; ++i) {
            name += kLetters[pick(random)];
        }
        Platform::FileDescriptor fd(::openat(
            fFolder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            fFd = std::move(fd);
            fTemporary = std::move(name);
            return true;
        }
        // Only a name already taken is worth another try with new letters.
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool ReplacementFile::fail(const std::string& what) {
    if (fError.empty()) {
        fError = what + ": " + std::strerror(errno);
    }
    return false;
}

bool ReplacementFile::write(const void* bytes, std::size_t length) {
    if (!fError.empty()) {
        return false;
    }
    const auto* p = static_cast<const char*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(fFd.get(), p, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(std::string("cannot write ").append(fTarget));
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplacementFile::commit() {
    if (!fError.empty()) {
        return false;
    }
    // Synced before the rename, so that a crash does not leave the target's name on missing data.
    // release() gives up ownership, so the descriptor is not closed a second time.
    if (::fsync(fFd.get()) != 0 || ::close(fFd.release()) != 0) {
        return fail(std::string("cannot write ").append(fTarget));
    }
    if (::renameat(fFolder.get(), fTemporary.c_str(), fFolder.get(), fName.c_str()) != 0) {
        fRenameRefused = errno == EPERM || errno == EACCES;
        return fail(std::string("cannot replace ").append(fTarget));
    }
    fCommitted = true;
    return true;
}
