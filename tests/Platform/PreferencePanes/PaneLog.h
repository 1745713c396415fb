#pragma once

// The test pane's log: its lines, and a wait (on the file's changes, with inotify) until
// a line appears.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool HasLine(const std::string& path, const std::string& prefix) {
    for (const std::string& line : ReadLines(path)) {
        if (line.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// True once a line of the file starts with prefix, within the timeout. The file must
// exist.
inline bool WaitForLine(const std::string& path, const std::string& prefix,
                        std::chrono::milliseconds timeout) {
    int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    ::inotify_add_watch(fd, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool found = HasLine(path, prefix);
    while (!found) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (::read(fd, events, sizeof events) > 0) {
            }
        }
        found = HasLine(path, prefix);
    }
    ::close(fd);
    return found;
}

} // namespace TestSupport
