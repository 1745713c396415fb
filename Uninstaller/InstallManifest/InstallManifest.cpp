/*
 * Finds the folder of the running bundle from the executable's path and parses the manifest there
 * into a list of files. The caller passes a folder to find(), which takes the first manifest name
 * present, reads it whole through ReadTrusted() and keeps the well-formed "file" lines. Failures
 * travel back as text in `problem`.
 */
#include "Uninstaller/InstallManifest/InstallManifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <sstream>

namespace Velto {

namespace {

constexpr const char* kMacOS = "/Contents/MacOS/";

// "/a/b" gives "/a"; "/a" and a name without a slash both give "/".
std::string Parent(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

// Opens the file without following a link and checks that only a trusted owner can have
// written it.
std::optional<std::string> ReadTrusted(const std::string& path, std::string& problem) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the checks
    // below use the descriptor, so they apply to the very file that is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        problem = path + ": cannot be opened (or is a link)";
        return std::nullopt;
    }
    struct stat st {};
    std::string content;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = path + ": not a regular file";
    } else if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        problem = path + ": owned by another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = path + ": writable by others than its owner";
    } else {
        std::array<char, 8192> buffer{};
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            content.append(buffer.data(), static_cast<size_t>(n));
        }
        if (n < 0) {
            problem = path + ": cannot be read";
        }
    }
    ::close(fd);
    // Needs `problem` empty on entry, which find() sees to: leftover text would turn a good read
    // into a failure.
    if (!problem.empty()) {
        return std::nullopt;
    }
    return content;
}

} // namespace

std::string InstallManifest::folderOfRunningBundle() {
    std::array<char, PATH_MAX> target{};
    ssize_t n = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (n <= 0) {
        return {};
    }
    std::string executable(target.data(), static_cast<size_t>(n));
    size_t at = executable.rfind(kMacOS);
    if (at == std::string::npos) {
        return {};
    }
    // For "/lib/velto/U.app/Contents/MacOS/tool" the cut leaves "/lib/velto/U.app", whose parent
    // is "/lib/velto".
    return Parent(executable.substr(0, at));
}

std::optional<InstallManifest> InstallManifest::find(const std::string& folder,
                                                     std::string& problem) {
    problem.clear();
    for (const char* name : {"install-manifest", "uninstalled-manifest"}) {
        std::string path = folder + "/" + name;
        struct stat st {};
        // lstat() also counts a dangling link as present, so it is refused below instead of
        // falling through to the second name.
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        std::optional<std::string> content = ReadTrusted(path, problem);
        if (!content) {
            return std::nullopt;
        }
        InstallManifest manifest;
        manifest.fPath = path;
        std::istringstream lines(*content);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string kind;
            ManifestFile file;
            if (fields >> kind && kind == "file" && fields >> file.component >> file.checksum) {
                // Drops the one separator, so the path may contain spaces: "file x 12 /a b" gives
                // "/a b".
                fields.get();
                std::getline(fields, file.path);
                if (!file.path.empty() && file.path.front() == '/') {
                    manifest.fFiles.push_back(file);
                }
            }
        }
        return manifest;
    }
    return std::nullopt;
}

} // namespace Velto
