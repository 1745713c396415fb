#pragma once

// A private X server (Xvfb) for a test: started on a free display number, which Xvfb
// chooses and reports once it accepts connections, and killed at the end of the scope.
// Without a window manager: windows have no frames and take the focus only directly.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

class XvfbServer {
public:
    // extraArguments: further options for Xvfb, such as "-ac" for clients of other users;
    // screen: the one screen's width, height and depth.
    explicit XvfbServer(const std::vector<std::string>& extraArguments = {},
                        const std::string& screen = "800x600x24") {
        start(extraArguments, screen);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            int status = 0;
            ::waitpid(fPid, &status, 0);
        }
    }

    bool running() const { return !fDisplay.empty(); }
    // ":N"
    const std::string& display() const { return fDisplay; }

    static bool Available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

private:
    void start(const std::vector<std::string>& extraArguments, const std::string& screen) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                                         screen,          "-nolisten",  "tcp", "-noreset"};
        argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        int rc = ::posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (rc != 0) {
            fPid = -1;
            ::close(ready[0]);
            return;
        }
        // Xvfb writes the display number once it listens.
        std::string number;
        pollfd watched{ready[0], POLLIN, 0};
        while (::poll(&watched, 1, 20000) > 0) {
            char c = 0;
            if (::read(ready[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(ready[0]);
        if (!number.empty()) {
            fDisplay = ":" + number;
        }
    }

    pid_t fPid = -1;
    std::string fDisplay;
};

} // namespace TestSupport
