#pragma once

// A private X server (Xvfb) for a test: started on a display number that Xvfb reports
// once it accepts connections, and killed at the end of the scope.
// Without a window manager: windows have no frames and take the focus only directly.
//
// As root the server runs in a network namespace of the test's own (PrivateNetwork), and
// so does everything the test starts while the server lives; there it listens only on its
// abstract socket, which belongs to that namespace. So its clients reach it and nothing
// else, and it never meets another test's server. (Xvfb makes no lock file here: servers
// in two namespaces may take the same number, and would share the socket file in
// /tmp/.X11-unix and the compiled keymap in /var/lib/xkb; so there it has no socket file
// and a display number of the test process's own, 1000 + its process ID modulo 58000.)
// One server per test process at a time. What the server wrote is kept for failure
// messages (report()).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateNetwork.h"
#include "ShellCommand.h"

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
        if (!fLogPath.empty()) {
            ::unlink(fLogPath.c_str());
        }
    }

    bool running() const { return !fDisplay.empty(); }
    // ":N"
    const std::string& display() const { return fDisplay; }

    static bool Available() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

    // The first visible window whose name matches the pattern (xdotool's --name), once
    // it shows, or "" after `timeout`. xdotool waits for it (--sync), but gives up at once
    // when a window vanishes while it looks (BadWindow, as when a dialog closes): then it
    // looks again.
    std::string awaitWindow(const std::string& pattern,
                            std::chrono::seconds timeout = std::chrono::seconds(30)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (auto left = timeout; left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::seconds>(
                 deadline - std::chrono::steady_clock::now())) {
            const std::string found =
                Capture("DISPLAY=" + fDisplay + " timeout " + std::to_string(left.count()) +
                        " xdotool search --sync --onlyvisible --name '" + pattern + "' 2>/dev/null")
                    .value_or("");
            if (!found.empty()) {
                return found.substr(0, found.find('\n'));
            }
            // xdotool ended without an answer: not a wait to replace, a pause before the
            // next look.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // For a failure message: the display, the namespace, and what the server wrote.
    std::string report() const {
        std::ostringstream text;
        text << "Xvfb " << (running() ? "on " + fDisplay : std::string("without a display"))
             << (fNetwork.entered()
                     ? ", in a network namespace of its own"
                     : ", in the machine's network namespace (" + fNetwork.whyNotEntered() + ")");
        std::ifstream log(fLogPath);
        std::ostringstream written;
        written << log.rdbuf();
        text << (written.str().empty() ? "; it wrote nothing" : "; it wrote:\n" + written.str());
        return text.str();
    }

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
        char logPath[] = "/tmp/velto-xvfb-XXXXXX";
        if (const int log = ::mkstemp(logPath); log >= 0) {
            ::close(log);
            fLogPath = logPath;
        }
        posix_spawn_file_actions_addopen(
            &actions, 2, fLogPath.empty() ? "/dev/null" : fLogPath.c_str(), O_WRONLY | O_APPEND, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", "3",   "-screen", "0",
                                         screen,          "-nolisten",  "tcp", "-noreset"};
        // In its own network namespace the server listens on its abstract socket only
        // ("-nolisten unix" drops the socket file): with a file in /tmp/.X11-unix it would
        // take, and on exit remove, the file of another namespace's server of the same
        // number. Its number is the test process's own, not the first free one (which is
        // 0 in every fresh namespace): the server compiles its keymap into the machine's
        // /var/lib/xkb/server-NUMBER.xkm, which two servers of one number would share.
        if (fNetwork.entered()) {
            argv.insert(argv.begin() + 1, ":" + std::to_string(1000 + ::getpid() % 58000));
            argv.insert(argv.end(), {"-nolisten", "unix"});
        }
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

    PrivateNetwork fNetwork;
    pid_t fPid = -1;
    std::string fDisplay;
    std::string fLogPath;
};

} // namespace TestSupport
