/*
 * Looks through a folder of rule files for one that names a file with the same bytes as a given
 * open image, and returns that file's path. The folder and each named file are opened by
 * `RootOnlyPath`, while `readRule` checks the rule files themselves. A rule that fails a check is
 * skipped and does not end the search. The search stops at the first match, in whatever order the
 * folder lists its entries.
 */
#include "TrustedTools.h"
#include "RootOnlyPath.h"

#include <System/FileDescriptor.h>
#include <System/SameBytes.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

constexpr std::size_t kMaxRuleSize = 4096;

} // namespace

// Lines are taken exactly as written: "# note\n\n/usr/bin/x\n" gives "/usr/bin/x", but a leading
// space makes the text no rule, and a trailing space becomes part of the path. A second path is an
// error, not a replacement.
ErrorOr<std::string> TrustedTools::parseRule(const std::string& text) {
    const Error noRule = Error::fromCode(EINVAL, "not a rule");
    std::string path;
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
        // A NUL inside the line is refused because system calls would end the path there and open
        // something other than what the rule says.
        if (!path.empty() || line[0] != '/' || line.find('\0') != std::string::npos) {
            return noRule;
        }
        path = line;
    }
    if (path.empty()) {
        return noRule;
    }
    return path;
}

ErrorOr<std::string> TrustedTools::readRule(int folder, const char* name) const {
    // O_NOFOLLOW refuses a rule that is a link, and O_NONBLOCK keeps a FIFO in the folder from
    // stalling the open. The checks below use the same descriptor as the read.
    const FileDescriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return Error::fromErrno(name);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Error::fromCode(EPERM, std::string(name) + " is not only root's");
    }
    // One byte more than the limit is asked for, so a file of 4097 bytes or more is noticed and
    // refused instead of being parsed from its first part.
    std::string text(kMaxRuleSize + 1, '\0');
    const ssize_t got = ::pread(fd.get(), text.data(), text.size(), 0);
    if (got < 0) {
        return Error::fromErrno(name);
    }
    if (static_cast<std::size_t>(got) > kMaxRuleSize) {
        return Error::fromCode(EFBIG, name);
    }
    text.resize(static_cast<std::size_t>(got));
    return parseRule(text);
}

ErrorOr<std::string> TrustedTools::match(int image) const {
    struct stat imageStatus {};
    if (::fstat(image, &imageStatus) != 0) {
        return Error::fromErrno("the tool cannot be examined");
    }
    auto folder = RootOnlyPath::open(fFolder);
    if (folder.isError()) {
        return folder.error().within("no trusted tools");
    }
    DIR* listing = ::fdopendir(folder->get());
    if (listing == nullptr) {
        return Error::fromErrno("no trusted tools: " + fFolder + " cannot be read");
    }
    // The descriptor must be given up only after fdopendir has succeeded: before that it still has
    // to be closed here on failure, and afterwards closedir closes it.
    folder->release(); // the listing owns it now
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        auto trusted = readRule(::dirfd(listing), entry->d_name);
        if (trusted.isError()) {
            continue;
        }
        auto file = RootOnlyPath::open(*trusted);
        if (file.isError()) {
            continue;
        }
        struct stat status {};
        // The sizes are compared first, so files of different length are ruled out without reading
        // them, and one length holds for both sides of the byte comparison.
        if (::fstat(file->get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size == imageStatus.st_size &&
            Platform::sameBytes(image, file->get(), status.st_size)) {
            found = *trusted;
            break;
        }
    }
    ::closedir(listing);
    // An empty string can stand for no match because `parseRule` does not return an empty path.
    if (found.empty()) {
        return Error::fromCode(EPERM, "the tool is none that root trusts (" + fFolder + ")");
    }
    return found;
}

} // namespace Platform::Security
