#include "ProcessLineage.h"
#include "SessionStore.h"

#include <fstream>
#include <optional>
#include <string>

namespace Platform::Security {

namespace {

// Deeper than any real chain of processes, and an end to a walk that meets a cycle while
// identifiers are being reused.
constexpr int kMaximumDepth = 4096;

} // namespace

std::optional<pid_t> parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PPid:", 0) == 0) {
            try {
                return static_cast<pid_t>(std::stol(line.substr(5)));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

bool descendsFrom(pid_t pid, pid_t ancestor, unsigned long long ancestorStart) {
    auto start = SessionStore::processStart(pid);
    for (int depth = 0; depth < kMaximumDepth && start; ++depth) {
        if (pid == ancestor) {
            return *start == ancestorStart;
        }
        const auto parent = parentOf(pid);
        // Read again: while the identifier names the same process, `parent` is its parent.
        if (!parent || SessionStore::processStart(pid) != start) {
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
