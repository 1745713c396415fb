#pragma once

// A program started with a pipe on its descriptor 3 (or on the descriptors given), from
// which the test reads the lines it writes there (a readiness line, records, diagnostics),
// with a deadline. Killed and reaped at the end of the scope unless it was waited for.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace TestSupport {

class PipedProcess {
public:
    explicit PipedProcess(std::vector<std::string> argv, std::vector<int> descriptors = {3}) {
        int lines[2];
        if (pipe2(lines, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        for (int descriptor : descriptors) {
            posix_spawn_file_actions_adddup2(&actions, lines[1], descriptor);
        }
        std::vector<char*> args;
        for (std::string& a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        if (posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            fPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(lines[1]);
        fLines = lines[0];
    }
    ~PipedProcess() {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            int status = 0;
            waitpid(fPid, &status, 0);
        }
        if (fLines >= 0) {
            close(fLines);
        }
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    pid_t pid() const { return fPid; }

    // The exit status (as waitpid reports it) once the program ended within the wait.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fPid > 0) {
            int status = 0;
            pid_t r = waitpid(fPid, &status, WNOHANG);
            if (r == fPid) {
                fPid = -1;
                return status;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            // Reading on meanwhile, so that a talkative program cannot block on the pipe.
            fill(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    // The next line without its newline; empty at end of file or after the deadline.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t end = fBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = fBuffer.substr(0, end);
                fBuffer.erase(0, end + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(left)) {
                return std::nullopt;
            }
        }
    }

    // Everything not read yet, up to the end of file (once every writer has gone) or the
    // deadline.
    std::string rest(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !fill(left)) {
                return std::exchange(fBuffer, std::string());
            }
        }
    }

    // Whether a line is ready to be read now (after a short grace for one in flight).
    bool hasLine(std::chrono::milliseconds grace) {
        if (fBuffer.find('\n') != std::string::npos) {
            return true;
        }
        pollfd watched{fLines, POLLIN, 0};
        return poll(&watched, 1, static_cast<int>(grace.count())) > 0;
    }

private:
    // Reads what comes within the time; false at end of file or when nothing came.
    bool fill(std::chrono::milliseconds timeout) {
        pollfd watched{fLines, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char chunk[512];
        ssize_t n = read(fLines, chunk, sizeof(chunk));
        if (n <= 0) {
            return false;
        }
        fBuffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    pid_t fPid = -1;
    int fLines = -1;
    std::string fBuffer;
};

} // namespace TestSupport
