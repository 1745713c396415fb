#pragma once

// Reads a child's standard output and standard error to their ends at once, so that a
// child that fills one pipe while the other is read never blocks.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace TestSupport {

inline void ReadBothToEnd(int out, int err, std::string& outText, std::string& errText) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? outText : errText).append(buffer, static_cast<size_t>(n));
            }
        }
    }
}

} // namespace TestSupport
