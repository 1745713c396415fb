#pragma once

// veltoctl run as a user runs it, for the tests: to its end with both outputs collected,
// or in the background (watch) with its standard output read line by line.
//
// The program is $VELTO_BUILD_DIR/VeltoControl/veltoctl; it inherits the test's
// environment, so the test's private server socket and settings file.

#include "PipedProcess.h"
#include "ReadBothToEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

struct VeltoctlResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string VeltoctlProgram() {
    const char* build = std::getenv("VELTO_BUILD_DIR");
    return std::string(build != nullptr ? build : ".") + "/VeltoControl/veltoctl";
}

// `as`: a command that runs veltoctl in its place (setpriv as another user), or none.
inline VeltoctlResult RunVeltoctl(const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& as = {}) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv = as;
    argv.push_back(VeltoctlProgram());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& word : argv) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    VeltoctlResult result;
    if (failed != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    ReadBothToEnd(out[0], err[0], result.out, result.err);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// `veltoctl watch --json` in the background, its standard output on the line pipe.
class VeltoctlWatch {
public:
    VeltoctlWatch() : fProcess({VeltoctlProgram(), "watch", "--json"}, {STDOUT_FILENO}) {}
    PipedProcess& process() { return fProcess; }
    // The next line that holds `text`, skipping others; empty when none came in time.
    std::string lineWith(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return {};
            }
            const std::optional<std::string> line = fProcess.nextLine(left);
            if (!line) {
                return {};
            }
            if (line->find(text) != std::string::npos) {
                return *line;
            }
        }
    }

private:
    PipedProcess fProcess;
};

} // namespace TestSupport
