// authd: the authorization service. Runs as root, answers on a UNIX-domain socket.
//
//     authd [--socket PATH] [--rules FILE] [--agent PATH | --scripted-agent FILE]
//           [--pam-service NAME] [--pam-dir DIR] [--ready-fd N]
//
// Only its own command line chooses the rules, the agent and the PAM service: nothing a
// client sends or has in its environment does.

#include "AgentProcess.h"
#include "AuthService.h"
#include "ScriptedAgent.h"

#include "Security/Internal/AuthProtocol.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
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
};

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
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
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
                                 "[--ready-fd N]\n");
            return 2;
        }
    } catch (const std::exception&) {
        std::fprintf(stderr, "authd: --ready-fd needs a number\n");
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
        agents = [path = options.agent, homes = folderOf(options.socket)] {
            return std::make_unique<AgentProcess>(path, homes);
        };
    }
    AuthService service(std::move(rules), PasswordCheck(options.pamService, options.pamDir),
                        std::move(agents));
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
    for (;;) {
        const int connection = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                continue;
            }
            std::fprintf(stderr, "authd: accept: %s\n", std::strerror(errno));
            return 1;
        }
        // A dialog may take the user minutes: every request has a thread of its own.
        std::thread([&service, connection] {
            FileDescriptor owned(connection);
            service.serve(owned.get());
        }).detach();
    }
}
