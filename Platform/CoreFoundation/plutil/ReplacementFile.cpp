#include "ReplacementFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ReplacementFile::ReplacementFile(std::string target, mode_t mode) : fTarget(std::move(target)) {
    std::size_t slash = fTarget.rfind('/');
    std::string folder = slash == std::string::npos ? "." : fTarget.substr(0, slash + 1);
    fTemporary = folder + (slash == std::string::npos ? "/" : "") + ".plutil-XXXXXX";
    fFd.reset(::mkstemp(fTemporary.data()));
    if (!fFd) {
        fail(std::string("cannot create a file beside ").append(fTarget));
        fTemporary.clear();
        return;
    }
    struct stat info;
    if (::stat(fTarget.c_str(), &info) == 0 && ::geteuid() == 0) {
        // Keep the owner of the file that is replaced, as far as we may.
        if (::fchown(fFd.get(), info.st_uid, info.st_gid) != 0) {
            fail(std::string("cannot keep the owner of ").append(fTarget));
        }
    }
    if (::fchmod(fFd.get(), mode & 07777) != 0) {
        fail(std::string("cannot set the rights of ").append(fTarget));
    }
}

ReplacementFile::~ReplacementFile() {
    if (!fCommitted && !fTemporary.empty()) {
        ::unlink(fTemporary.c_str());
    }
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
    if (::fsync(fFd.get()) != 0 || ::close(fFd.release()) != 0) {
        return fail(std::string("cannot write ").append(fTarget));
    }
    if (::rename(fTemporary.c_str(), fTarget.c_str()) != 0) {
        return fail(std::string("cannot replace ").append(fTarget));
    }
    fCommitted = true;
    return true;
}
