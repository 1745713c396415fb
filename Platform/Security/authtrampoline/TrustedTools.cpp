#include "TrustedTools.h"
#include "RootOnlyPath.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

constexpr std::size_t kMaxRuleSize = 4096;

bool sameBytes(int a, int b, off_t size) {
    char left[16384];
    char right[sizeof(left)];
    for (off_t done = 0; done < size;) {
        const ssize_t n = ::pread(a, left, sizeof(left), done);
        if (n <= 0 || ::pread(b, right, static_cast<std::size_t>(n), done) != n ||
            std::memcmp(left, right, static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool TrustedTools::parseRule(const std::string& text, std::string* path) {
    path->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!path->empty() || line[0] != '/' || line.find('\0') != std::string::npos) {
            path->clear();
            return false;
        }
        *path = line;
    }
    return !path->empty();
}

bool TrustedTools::readRule(int folder, const char* name, std::string* path) const {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    std::string text(kMaxRuleSize + 1, '\0');
    ssize_t got = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
        (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        got = ::pread(fd, text.data(), text.size(), 0);
    }
    ::close(fd);
    if (got < 0 || static_cast<std::size_t>(got) > kMaxRuleSize) {
        return false;
    }
    text.resize(static_cast<std::size_t>(got));
    return parseRule(text, path);
}

std::string TrustedTools::match(int image, std::string* why) const {
    struct stat imageStatus {};
    if (::fstat(image, &imageStatus) != 0) {
        *why = "the tool cannot be examined";
        return {};
    }
    std::string reason;
    const int folder = RootOnlyPath::open(fFolder, &reason);
    if (folder < 0) {
        *why = "no trusted tools: " + reason;
        return {};
    }
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        *why = "no trusted tools: " + fFolder + " cannot be read";
        return {};
    }
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        std::string trusted;
        if (entry->d_name[0] == '.' || !readRule(::dirfd(listing), entry->d_name, &trusted)) {
            continue;
        }
        const int file = RootOnlyPath::open(trusted, &reason);
        if (file < 0) {
            continue;
        }
        struct stat status {};
        const bool same = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) &&
                          status.st_size == imageStatus.st_size &&
                          sameBytes(image, file, status.st_size);
        ::close(file);
        if (same) {
            found = trusted;
            break;
        }
    }
    ::closedir(listing);
    if (found.empty()) {
        *why = "the tool is none that root trusts (" + fFolder + ")";
    }
    return found;
}

} // namespace Platform::Security
