#pragma once

// A private X server for a test: Xvfb started with -displayfd, so that it chooses a free
// display itself and says which once it accepts clients; no window manager. Stopped at the
// end of the scope.
//
//     TestSupport::VirtualDisplay x;     // x.display() is ":N", empty when Xvfb did not start

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace TestSupport {

class VirtualDisplay {
public:
    VirtualDisplay() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                              "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
        if (::posix_spawnp(&fPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            fPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        pollfd p{ends[0], POLLIN, 0};
        std::string number;
        while (fPid > 0 && ::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(ends[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(ends[0]);
        if (!number.empty()) {
            fDisplay = ":" + number;
        }
    }
    ~VirtualDisplay() {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            int status;
            ::waitpid(fPid, &status, 0);
        }
    }
    const std::string& display() const { return fDisplay; }

private:
    pid_t fPid = -1;
    std::string fDisplay;
};

// Whether a program is on the PATH.
inline bool OnPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a command line and gives its standard output; nullopt when it fails.
inline std::optional<std::string> Capture(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

} // namespace TestSupport
