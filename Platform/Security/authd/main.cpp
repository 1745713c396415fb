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
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef AUTHD_AGENT_PATH
#define AUTHD_AGENT_PATH "/usr/libexec/authd/SecurityAgent.app/Contents/MacOS/SecurityAgent"
#endif

using namespace Platform::Security;
using Platform::Error;
using Platform::ErrorOr;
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

// What the command line says wrong, by the line authd answers it with.
enum class Misuse { usage, number };

Error misuse(Misuse kind) {
    return Error::fromCode(EINVAL, kind == Misuse::usage ? "usage" : "number");
}

// An int as std::stoi reads one (white space and a sign before it, anything after it).
ErrorOr<int> leadingInt(const std::string& value, std::size_t* end) {
    char* stop = nullptr;
    errno = 0;
    const long number = std::strtol(value.c_str(), &stop, 10);
    if (stop == value.c_str() || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return misuse(Misuse::number);
    }
    *end = static_cast<std::size_t>(stop - value.c_str());
    return static_cast<int>(number);
}

// A count of seconds, at least one, and nothing after it.
ErrorOr<std::chrono::seconds> seconds(const std::string& value) {
    std::size_t end = 0;
    const int count = TRY(leadingInt(value, &end));
    if (end != value.size() || count < 1) {
        return misuse(Misuse::number);
    }
    return std::chrono::seconds(count);
}

ErrorOr<void> parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return misuse(Misuse::usage);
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
            std::size_t end = 0;
            options.readyFd = TRY(leadingInt(value, &end));
        } else if (option == "--dialog-timeout") {
            options.dialogTimeout = TRY(seconds(value));
        } else if (option == "--cooling-off") {
            options.coolingOff = TRY(seconds(value));
        } else {
            return misuse(Misuse::usage);
        }
    }
    return {};
}

// An absolute folder: it becomes the agents' HOME, and they do not start in authd's
// working folder.
std::string folderOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string("/") : absolute.parent_path().string();
}

ErrorOr<FileDescriptor> listenOn(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return Error::fromCode(ENAMETOOLONG, "socket path");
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
    FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return Error::fromErrno("socket");
    }
    // Everyone may ask; what they may have is decided per request.
    const mode_t old = ::umask(0);
    const bool bound =
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    const int bindError = errno;
    ::umask(old);
    if (!bound) {
        return Error::fromCode(bindError, "bind");
    }
    if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), 64) != 0) {
        return Error::fromErrno("listen");
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (auto parsed = parse(argc, argv, options); parsed.isError()) {
        if (parsed.error() == misuse(Misuse::usage)) {
            std::fprintf(stderr, "usage: authd [--socket PATH] [--rules FILE] [--agent PATH | "
                                 "--scripted-agent FILE] [--pam-service NAME] [--pam-dir DIR] "
                                 "[--ready-fd N] [--dialog-timeout SECONDS] "
                                 "[--cooling-off SECONDS]\n");
        } else {
            std::fprintf(stderr, "authd: --ready-fd, --dialog-timeout and --cooling-off need a "
                                 "number (the last two at least 1)\n");
        }
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "authd: must run as root\n");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    RuleSet rules;
    if (!options.rules.empty()) {
        if (auto loaded = rules.load(options.rules); loaded.isError()) {
            std::fprintf(stderr, "authd: %s\n", loaded.error().context().c_str());
            return 1;
        }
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
    auto listener = listenOn(options.socket);
    if (listener.isError()) {
        std::fprintf(stderr, "authd: cannot listen on %s: %s\n", options.socket.c_str(),
                     std::strerror(listener.error().code()));
        return 1;
    }
    if (options.readyFd >= 0) {
        const char ready = 'R';
        if (::write(options.readyFd, &ready, 1) != 1) {
            return 1;
        }
        ::close(options.readyFd);
    }
    AcceptLoop loop(listener.releaseValue(), service);
    const auto ended = loop.run();
    std::fprintf(stderr, "authd: %s\n",
                 ended.isError() ? ended.error().message().c_str() : "accept: ended");
    return 1;
}
