#pragma once

// A program started for a test: its standard output and error are collected into files,
// it can be signalled and waited for with a deadline, and it is killed and reaped at the
// end of the scope if it still runs. The child inherits the test's environment, plus the
// variables given to start().

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace TestSupport {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill(); }

    // Starts argv[0] (a path). False when it could not be started.
    bool start(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& extraEnvironment = {}) {
        makeOutputFiles();
        std::vector<std::string> environment = mergedEnvironment(extraEnvironment);
        std::vector<char*> args = pointers(argv);
        std::vector<char*> env = pointers(environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, fOutPath.c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, 2, fErrPath.c_str(), O_WRONLY | O_TRUNC, 0);
        int rc = posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            fPid = -1;
        }
        return fPid > 0;
    }

    // Takes over a child started elsewhere (it is still waited for and killed here).
    void adopt(pid_t pid) { fPid = pid; }

    pid_t pid() const { return fPid; }
    bool running() const { return fPid > 0 && !fStatus; }

    bool signal(int signalNumber) const { return running() && ::kill(fPid, signalNumber) == 0; }

    // The exit status (as waitpid reports it) once the child ended within the wait.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        if (fStatus || fPid <= 0) {
            return fStatus;
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(fPid, &status, WNOHANG);
            if (r == fPid) {
                fStatus = status;
                return fStatus;
            }
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // True when the child exited normally with `code` within the wait.
    bool exitedWith(int code, std::chrono::milliseconds timeout) {
        std::optional<int> status = wait(timeout);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
    }

    void kill() {
        if (running()) {
            ::kill(fPid, SIGKILL);
            int status = 0;
            ::waitpid(fPid, &status, 0);
            fStatus = status;
        }
        removeOutputFiles();
    }

    std::string output() const { return readFile(fOutPath); }
    std::string errorOutput() const { return readFile(fErrPath); }

private:
    void makeOutputFiles() {
        removeOutputFiles();
        char out[] = "/tmp/velto-child-out-XXXXXX";
        char err[] = "/tmp/velto-child-err-XXXXXX";
        int o = ::mkstemp(out);
        int e = ::mkstemp(err);
        if (o >= 0) {
            ::close(o);
            fOutPath = out;
        }
        if (e >= 0) {
            ::close(e);
            fErrPath = err;
        }
    }

    void removeOutputFiles() {
        if (!fOutPath.empty()) {
            ::unlink(fOutPath.c_str());
        }
        if (!fErrPath.empty()) {
            ::unlink(fErrPath.c_str());
        }
    }

    static std::vector<std::string>
    mergedEnvironment(const std::map<std::string, std::string>& extra) {
        std::vector<std::string> merged;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            if (!extra.count(name)) {
                merged.push_back(entry);
            }
        }
        for (const auto& [name, value] : extra) {
            merged.push_back(name + "=" + value);
        }
        return merged;
    }

    static std::vector<char*> pointers(const std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (const std::string& s : strings) {
            result.push_back(const_cast<char*>(s.c_str()));
        }
        result.push_back(nullptr);
        return result;
    }

    static std::string readFile(const std::string& path) {
        if (path.empty()) {
            return {};
        }
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    pid_t fPid = -1;
    std::optional<int> fStatus;
    std::string fOutPath;
    std::string fErrPath;
};

} // namespace TestSupport
