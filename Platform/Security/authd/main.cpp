// authd: the authorization service. Runs as root, answers on a UNIX-domain socket.
//
//     authd [--socket PATH] [--rules FILE] [--agent PATH | --scripted-agent FILE]
//           [--pam-service NAME] [--pam-dir DIR] [--ready-fd N]
//           [--dialog-timeout SECONDS] [--cooling-off SECONDS]
//
// --dialog-timeout: how long an agent may leave a dialog unanswered before it is ended and
// the request refused (120 s). --cooling-off: how long a requesting user's dialogs are
// refused after a few failed ones in a short time (300 s).
//
// Only its own command line chooses the rules, the agent and the PAM service: nothing a
// client sends or has in its environment does.

#include "AcceptLoop.h"
#include "AgentProcess.h"
#include "AuthService.h"
#include "ScriptedAgent.h"

#include "Security/Internal/AuthProtocol.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef AUTHD_AGENT_PATH
#define AUTHD_AGENT_PATH "/usr/libexec/authd/SecurityAgent.app/Contents/MacOS/SecurityAgent"
#endif

using namespace Platform::Security;
using Platform::FileDescriptor;

namespace {

struct Options {
    std::string socket = authdSocketPath();
    std::string rules;
    std::string agent = AUTHD_AGENT_PATH;
    std::string script;
    std::string pamService = "authd";
    std::string pamDir;
    int readyFd = -1;
    std::chrono::seconds dialogTimeout = AgentProcess::kDefaultPatience;
    std::chrono::seconds coolingOff = RequesterThrottle::kDefaultCoolingOff;
};

// A count of seconds, at least one; throws (as std::stoi does) when it is not one.
std::chrono::seconds seconds(const std::string& value) {
    std::size_t end = 0;
    const int count = std::stoi(value, &end);
    if (end != value.size() || count < 1) {
        throw std::invalid_argument(value);
    }
    return std::chrono::seconds(count);
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--socket") {
            options.socket = value;
        } else if (option == "--rules") {
            options.rules = value;
        } else if (option == "--agent") {
            options.agent = value;
        } else if (option == "--scripted-agent") {
            options.script = value;
        } else if (option == "--pam-service") {
            options.pamService = value;
        } else if (option == "--pam-dir") {
            options.pamDir = value;
        } else if (option == "--ready-fd") {
            options.readyFd = std::stoi(value);
        } else if (option == "--dialog-timeout") {
            options.dialogTimeout = seconds(value);
        } else if (option == "--cooling-off") {
            options.coolingOff = seconds(value);
        } else {
            return false;
        }
    }
    return true;
}

// An absolute folder: it becomes the agents' HOME, and they do not start in authd's
// working folder.
std::string folderOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string("/") : absolute.parent_path().string();
}

int listenOn(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    // The folder of the default socket; a test's folder exists already.
    const std::string folder = path.substr(0, path.find_last_of('/'));
    if (!folder.empty()) {
        ::mkdir(folder.c_str(), 0755);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // Non-blocking: a connection that is gone by the time it is accepted must not stall
    // the loop.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    // Everyone may ask; what they may have is decided per request.
    const mode_t old = ::umask(0);
    const bool bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::umask(old);
    if (!bound || ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) {
            std::fprintf(stderr, "usage: authd [--socket PATH] [--rules FILE] [--agent PATH | "
                                 "--scripted-agent FILE] [--pam-service NAME] [--pam-dir DIR] "
                                 "[--ready-fd N] [--dialog-timeout SECONDS] "
                                 "[--cooling-off SECONDS]\n");
            return 2;
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "authd: --ready-fd, --dialog-timeout and --cooling-off need a "
                             "number (the last two at least 1)\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "authd: must run as root\n");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    RuleSet rules;
    std::string error;
    if (!options.rules.empty() && !rules.load(options.rules, error)) {
        std::fprintf(stderr, "authd: %s\n", error.c_str());
        return 1;
    }
    AuthService::AgentFactory agents;
    if (!options.script.empty()) {
        agents = [script = options.script] { return std::make_unique<ScriptedAgent>(script); };
    } else {
        // Each agent's private home is made beside the socket, in root's folder.
        agents = [path = options.agent, homes = folderOf(options.socket),
                  patience = options.dialogTimeout] {
            return std::make_unique<AgentProcess>(path, homes, patience);
        };
    }
    AuthService service(std::move(rules), PasswordCheck(options.pamService, options.pamDir),
                        std::move(agents), options.coolingOff);
    FileDescriptor listener(listenOn(options.socket));
    if (!listener) {
        std::fprintf(stderr, "authd: cannot listen on %s: %s\n", options.socket.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (options.readyFd >= 0) {
        const char ready = 'R';
        if (::write(options.readyFd, &ready, 1) != 1) {
            return 1;
        }
        ::close(options.readyFd);
    }
    AcceptLoop loop(std::move(listener), service);
    const int failure = loop.run();
    std::fprintf(stderr, "authd: accept: %s\n", std::strerror(failure));
    return 1;
}
