#include "AgentProcess.h"

#include "Security/Internal/AuthMessage.h"
#include "Security/Internal/AuthProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform::Security {

namespace {

std::vector<gid_t> groupsOf(const std::string& user, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (::getgrouplist(user.c_str(), gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

std::string homeOf(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

// A process whose executable it may not read is made non-dumpable by the kernel at exec;
// one that its user could read stays open to that user's tracers until its own prctl,
// after the loader has run, with the password soon in its memory. One that others may
// write is anyone's.
bool isPrivateExecutable(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) == 0;
}

// The agent's whole environment: the request's display, where the user's X cookie is,
// the machine's locale and the private home. Nothing else of anyone's, so that no
// variable names code, plugins, input methods, logging rules or configuration for it.
std::vector<std::string> agentEnvironment(const DialogRequest& request, const std::string& home) {
    std::vector<std::string> settings;
    for (std::size_t i = 0; i < kDisplayVariableCount && i < request.display.size(); ++i) {
        if (!request.display[i].empty()) {
            settings.push_back(std::string(kDisplayVariables[i]) + "=" + request.display[i]);
        }
    }
    // Without XAUTHORITY, X clients look for the cookie in $HOME/.Xauthority; the agent's
    // home is not the user's, so it is told where that file is.
    const bool x11 = !request.display.empty() && !request.display[0].empty();
    const bool cookieNamed = request.display.size() > 1 && !request.display[1].empty();
    if (x11 && !cookieNamed) {
        const std::string userHome = homeOf(request.uid);
        if (!userHome.empty()) {
            settings.push_back("XAUTHORITY=" + userHome + "/.Xauthority");
        }
    }
    const char* locale = std::getenv("LANG");
    settings.push_back(std::string("LANG=") +
                       (locale != nullptr && locale[0] != '\0' ? locale : "C.UTF-8"));
    settings.push_back("HOME=" + home);
    return settings;
}

// How long an agent may take to quit once its socket has closed.
constexpr std::chrono::seconds kQuitGrace{10};

// Waits for `fd` to become readable for at most `patience`; false when the time ran out.
bool readableWithin(int fd, std::chrono::milliseconds patience) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + patience;
    pollfd wait{fd, POLLIN, 0};
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready != 0 && !(ready < 0 && errno == EINTR)) {
            // Ready, or a failure that the read itself will report.
            return true;
        }
    }
}

// Whether the child `pid` ends within `patience`; without a descriptor for it, it is not
// waited for.
bool endsWithin(pid_t pid, std::chrono::milliseconds patience) {
    const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return process && readableWithin(process.get(), patience);
}

} // namespace

AgentProcess::~AgentProcess() {
    finish();
}

bool AgentProcess::show(const DialogRequest& request, int tries) {
    if (!isPrivateExecutable(fExecutable)) {
        std::fprintf(stderr,
                     "authd: no dialog: the agent %s is missing, or group or others may read "
                     "or write it\n",
                     fExecutable.c_str());
        return false;
    }
    auto home = AgentHome::make(fHomes);
    if (home.isError()) {
        std::fprintf(stderr, "authd: no dialog: cannot make the agent's home in %s\n",
                     fHomes.c_str());
        return false;
    }
    fHome = home.releaseValue();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    fSocket.reset(pair[0]);
    FileDescriptor agentEnd(pair[1]);

    // Everything the child needs is made before fork: only async-signal-safe calls follow.
    const std::vector<gid_t> groups = groupsOf(request.requestingUser, request.gid);
    std::vector<std::string> settings = agentEnvironment(request, fHome.path());
    std::vector<char*> environment;
    for (auto& setting : settings) {
        environment.push_back(setting.data());
    }
    environment.push_back(nullptr);
    // argv[0] is the bundle's executable: the agent is not dumpable, so its /proc
    // executable link is hidden from the user, but its command line is not.
    char* argv[] = {fExecutable.data(), nullptr};

    fPid = ::fork();
    if (fPid < 0) {
        return false;
    }
    if (fPid == 0) {
        // dup2 onto itself would keep close-on-exec.
        const bool placed = agentEnd.get() == kAgentDescriptor
                                ? ::fcntl(kAgentDescriptor, F_SETFD, 0) == 0
                                : ::dup2(agentEnd.get(), kAgentDescriptor) >= 0;
        if (!placed || ::setgroups(groups.size(), groups.data()) != 0 ||
            ::setresgid(request.gid, request.gid, request.gid) != 0 ||
            ::setresuid(request.uid, request.uid, request.uid) != 0 || ::chdir("/") != 0) {
            ::_exit(127);
        }
        ::execve(fExecutable.c_str(), argv, environment.data());
        ::_exit(127);
    }
    agentEnd.reset();
    const AuthMessage show{kAgentShow,
                           {request.requestingUser, request.application, request.program,
                            request.right, request.requestingUser, std::to_string(tries),
                            request.runsTool ? "1" : "0", request.copy}};
    return !show.send(fSocket.get()).isError();
}

DialogAnswer AgentProcess::next() {
    DialogAnswer answer;
    if (!fSocket) {
        return answer;
    }
    if (!readableWithin(fSocket.get(), fPatience)) {
        answer.unanswered = true;
        end();
        return answer;
    }
    auto message = AuthMessage::receive(fSocket.get());
    if (message && message->code == kAgentSubmit && message->fields.size() == 2) {
        answer.canceled = false;
        answer.name = message->fields[0];
        answer.password = message->fields[1];
    }
    if (message) {
        message->wipe();
    }
    return answer;
}

// An agent that has gone meanwhile is found by the next read; nothing to do here.
void AgentProcess::retry(int triesLeft) {
    (void)AuthMessage{kAgentRetry, {std::to_string(triesLeft)}}.send(fSocket.get());
}

void AgentProcess::done() {
    (void)AuthMessage{kAgentDone, {}}.send(fSocket.get());
    finish();
}

void AgentProcess::finish() {
    // The agent quits when its socket closes; one that cannot (stopped by its user) or does
    // not is killed, so that the wait for it ends.
    fSocket.reset();
    if (fPid > 0) {
        if (!endsWithin(fPid, kQuitGrace)) {
            ::kill(fPid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
        }
        fPid = -1;
    }
    // The private home goes once the agent that used it has ended.
    fHome = AgentHome();
}

void AgentProcess::end() {
    // Not reaped yet, so the ID is still this child's.
    if (fPid > 0) {
        ::kill(fPid, SIGKILL);
    }
    finish();
}

} // namespace Platform::Security
