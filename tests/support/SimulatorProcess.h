#pragma once

// Starts a private `iokit-sim serve` for a test, points the process's I/O Kit calls at it
// (IOKIT_SOCKET), runs the simulator's command line against it and stops it at the
// end.
//
//     TestSupport::SimulatorProcess sim;            // serving once constructed
//     const uint32_t id = sim.attach({"--driver", "generic"});
//     auto state = sim.device(id);                  // `device ID --json`, parsed
//     EXPECT_EQ(state["record"]["volume"][0].integer(), 1152);
//     auto result = sim.run({"detach", std::to_string(id)});
//
// The program is found as $IOKIT_SIM (if set), else
// $VELTO_BUILD_DIR/IOKitServers/Simulator/iokit-sim (ctest sets VELTO_BUILD_DIR for every test).

#include "MiniJson.h"
#include "ReadBothToEnd.h"
#include "SocketAnswers.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TestSupport {

class SimulatorProcess {
public:
    struct Result {
        int status = -1; // the exit status
        std::string out;
        std::string err;
        // The last word of standard output (the id `attach` prints).
        std::string lastWord() const {
            const auto end = out.find_last_not_of(" \n\t");
            if (end == std::string::npos) {
                return {};
            }
            const auto start = out.find_last_of(" \n\t", end);
            return out.substr(start == std::string::npos ? 0 : start + 1,
                              end - (start == std::string::npos ? 0 : start + 1) + 1);
        }
    };

    // Starts the simulator; `start` false only prepares the socket path (for tests of a
    // simulator that is not running).
    explicit SimulatorProcess(bool start = true) {
        char folder[] = "/tmp/iokit-sim-test-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        fFolder = folder;
        fSocket = fFolder + "/socket";
        ::setenv("IOKIT_SOCKET", fSocket.c_str(), 1);
        if (start) {
            this->start();
        }
    }
    ~SimulatorProcess() {
        stop();
        ::unlink(fSocket.c_str());
        ::rmdir(fFolder.c_str());
    }
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    static std::string program() {
        if (const char* explicitPath = std::getenv("IOKIT_SIM")) {
            return explicitPath;
        }
        const char* build = std::getenv("VELTO_BUILD_DIR");
        return std::string(build != nullptr ? build : ".") + "/IOKitServers/Simulator/iokit-sim";
    }

    const std::string& socketPath() const { return fSocket; }
    pid_t pid() const { return fPid; }

    void start() {
        if (fPid > 0) {
            return;
        }
        fPid = spawn({"serve", "--socket", fSocket}, nullptr, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answers()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("iokit-sim did not start: " + program());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Stops the simulator (SIGTERM) and waits for it; its exit status, or -1.
    int stop() {
        if (fPid <= 0) {
            return -1;
        }
        ::kill(fPid, SIGTERM);
        int status = 0;
        ::waitpid(fPid, &status, 0);
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Ends the simulator abruptly, as a crash would.
    void kill() {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
            fPid = -1;
        }
    }

    // Runs `iokit-sim ARGS… --socket PATH` and collects its output.
    Result run(const std::vector<std::string>& arguments) const {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> all = arguments;
        all.push_back("--socket");
        all.push_back(fSocket);
        const pid_t child = spawn(all, &out[1], &err[1]);
        ::close(out[1]);
        ::close(err[1]);
        Result result;
        readBoth(out[0], err[0], result.out, result.err);
        ::close(out[0]);
        ::close(err[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }
    // Runs a command that must succeed.
    Result check(const std::vector<std::string>& arguments) const {
        Result result = run(arguments);
        if (result.status != 0) {
            throw std::runtime_error("iokit-sim " + join(arguments) + " failed: " + result.err);
        }
        return result;
    }

    // Attaches a device and returns its id.
    uint32_t attach(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> arguments{"attach"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return static_cast<uint32_t>(std::stoul(check(arguments).lastWord()));
    }
    Json device(uint32_t id) const {
        return Json::parse(check({"device", std::to_string(id), "--json"}).out);
    }
    Json calls(uint32_t id) const {
        return Json::parse(check({"calls", std::to_string(id), "--json"}).out);
    }
    void command(const std::vector<std::string>& arguments) const { check(arguments); }

private:
    static std::string join(const std::vector<std::string>& words) {
        std::string out;
        for (const auto& w : words) {
            out += (out.empty() ? "" : " ") + w;
        }
        return out;
    }

    bool answers() const { return SocketAnswers(fSocket); }

    static pid_t spawn(const std::vector<std::string>& arguments, const int* out, const int* err) {
        const std::string path = program();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out != nullptr) {
            posix_spawn_file_actions_adddup2(&actions, *out, STDOUT_FILENO);
        }
        if (err != nullptr) {
            posix_spawn_file_actions_adddup2(&actions, *err, STDERR_FILENO);
        }
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) {
            throw std::runtime_error("cannot start " + path + ": " + std::strerror(failed));
        }
        return pid;
    }

    static void readBoth(int out, int err, std::string& outText, std::string& errText) {
        ReadBothToEnd(out, err, outText, errText);
    }

    std::string fFolder;
    std::string fSocket;
    pid_t fPid = -1;
};

} // namespace TestSupport
