#pragma once

// A private authorization service for a test: `authd` from the build, started as root on a
// socket in a fresh folder with a scripted agent, and named to this process (and its
// children) through AUTHD_SOCKET for the fixture's lifetime. Stopped at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace TestSupport {

class PrivateAuthService {
public:
    // The reason it cannot run here, or empty once it answers.
    std::string start(const std::filesystem::path& folder, const std::string& agentScript) {
        if (::geteuid() != 0) {
            return "the authorization service runs as root only";
        }
        const char* build = std::getenv("VELTO_BUILD_DIR");
        if (build == nullptr) {
            return "VELTO_BUILD_DIR is not set";
        }
        const std::string authd = std::string(build) + "/Platform/Security/authd/authd";
        fSocket = (folder / "authd.socket").string();
        const std::string script = (folder / "agent-script").string();
        std::ofstream(script) << agentScript;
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
            ::execl(authd.c_str(), authd.c_str(), "--socket", fSocket.c_str(), "--scripted-agent",
                    script.c_str(), "--ready-fd", "3", static_cast<char*>(nullptr));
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

private:
    pid_t fPid = -1;
    std::string fSocket;
};

} // namespace TestSupport
