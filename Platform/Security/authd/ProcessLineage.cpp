#include "ProcessLineage.h"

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

bool descendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; depth < kMaximumDepth && pid > 0; ++depth) {
        if (pid == ancestor) {
            return true;
        }
        const auto parent = parentOf(pid);
        if (!parent) {
            return false;
        }
        pid = *parent;
    }
    return false;
}

} // namespace Platform::Security
