#include "ProcessLineage.h"
#include "ProcFile.h"
#include "SessionStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Platform::Security {

namespace {

// Deeper than any real chain of processes, and an end to a walk that meets a cycle while
// identifiers are being reused.
constexpr int kMaximumDepth = 4096;

} // namespace

ErrorOr<pid_t> parentOf(pid_t pid) {
    const std::string status = TRY(readProcFile(pid, "status"));
    // "PPid:\tNUMBER" on a line of its own.
    const std::size_t line = status.find("\nPPid:");
    if (line == std::string::npos) {
        return Error::fromCode(EINVAL, "no parent in the status of " + std::to_string(pid));
    }
    const char* number = status.c_str() + line + std::strlen("\nPPid:");
    char* end = nullptr;
    errno = 0;
    const long parent = std::strtol(number, &end, 10);
    if (end == number || errno != 0) {
        return Error::fromCode(EINVAL, "no parent in the status of " + std::to_string(pid));
    }
    return static_cast<pid_t>(parent);
}

bool descendsFrom(pid_t pid, pid_t ancestor, unsigned long long ancestorStart) {
    auto start = SessionStore::processStart(pid);
    for (int depth = 0; depth < kMaximumDepth && start; ++depth) {
        if (pid == ancestor) {
            return *start == ancestorStart;
        }
        const auto parent = parentOf(pid);
        // Read again: while the identifier names the same process, `parent` is its parent.
        if (parent.isError() || SessionStore::processStart(pid) != start) {
            return false;
        }
        const auto parentStart = SessionStore::processStart(*parent);
        // A parent is never younger than its child; a younger one has taken over the
        // identifier of one that ended.
        if (!parentStart || *parentStart > *start) {
            return false;
        }
        pid = *parent;
        start = parentStart;
    }
    return false;
}

} // namespace Platform::Security
