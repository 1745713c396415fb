#pragma once

// A private authorization service for a test: `authd` from the build, started as root on a
// socket in a fresh folder with a scripted agent (and any further options: rules, PAM
// service), and named to this process (and its children) through AUTHD_SOCKET for the
// fixture's lifetime. Its standard error (one line per dialog shown) goes to a file.
// Stopped at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace TestSupport {

class PrivateAuthService {
public:
    // The reason it cannot run here, or empty once it answers.
    std::string start(const std::filesystem::path& folder, const std::string& agentScript,
                      const std::vector<std::string>& options = {}) {
        if (::geteuid() != 0) {
            return "the authorization service runs as root only";
        }
        const char* build = std::getenv("VELTO_BUILD_DIR");
        if (build == nullptr) {
            return "VELTO_BUILD_DIR is not set";
        }
        const std::string authd = std::string(build) + "/Platform/Security/authd/authd";
        fSocket = (folder / "authd.socket").string();
        fScript = (folder / "agent-script").string();
        fLog = (folder / "authd.log").string();
        setAgentScript(agentScript);
        std::vector<std::string> args = {authd,     "--socket",     fSocket, "--scripted-agent",
                                         fScript,   "--ready-fd",   "3"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int ready[2];
        if (::pipe(ready) != 0) {
            return "no pipe";
        }
        fPid = ::fork();
        if (fPid == 0) {
            ::close(ready[0]);
            ::dup2(ready[1], 3);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            int log = ::open(fLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(log, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        bool answered = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1 && c == 'R';
        ::close(ready[0]);
        if (!answered) {
            return "authd did not start";
        }
        ::setenv("AUTHD_SOCKET", fSocket.c_str(), 1);
        return {};
    }

    ~PrivateAuthService() {
        ::unsetenv("AUTHD_SOCKET");
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            int status = 0;
            ::waitpid(fPid, &status, 0);
        }
    }

    const std::string& socket() const { return fSocket; }

    // The answers of the dialogs to come (read afresh for each dialog).
    void setAgentScript(const std::string& agentScript) { std::ofstream(fScript) << agentScript; }

    // How many dialogs the service has shown so far.
    int dialogs() const {
        std::ifstream in(fLog);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.rfind("authd: dialog for ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    pid_t fPid = -1;
    std::string fSocket;
    std::string fScript;
    std::string fLog;
};

} // namespace TestSupport
