// The real SecurityAgent on a private Xvfb display: an administrator types a wrong password,
// then the right one, with real key events into the dialog (no window manager: the window
// is focused directly); the tool then runs as root, the very file that was checked. Screenshots go
// to the build folder (security-agent-*.png). And the asking user's attack on the agent: a
// tracer from the agent's first instruction on, and an agent executable they could read.

#include "AuthorizationWorld.h"
#include "ClientReport.h"
#include "XvfbServer.h"

#include <Security/Authorization.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <set>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

using namespace TestSupport;

namespace {

bool haveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a shell command on `display`; its standard output.
std::string onDisplay(const std::string& display, const std::string& command) {
    const std::string line = "export DISPLAY=" + display + "; " + command;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        out += buffer;
    }
    ::pclose(pipe);
    out.erase(out.find_last_not_of('\n') + 1);
    return out;
}

// The agent's process, found as the Process Manager stand-in finds it: by argv[0]; of the
// agents that tests running beside this one may show, the one this world's authd started.
pid_t findAgent(const std::string& executable, pid_t authd) {
    DIR* proc = ::opendir("/proc");
    pid_t found = -1;
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        const std::string folder = "/proc/" + std::to_string(pid);
        const std::string cmdline = AuthorizationWorld::readFile(folder + "/cmdline");
        const std::string status = AuthorizationWorld::readFile(folder + "/status");
        if (cmdline.c_str() == executable &&
            status.find("\nPPid:\t" + std::to_string(authd) + "\n") != std::string::npos) {
            found = pid;
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return found;
}

// The children of `authd` (an agent, from its fork on) among the processes /proc lists now
// that are not in `examined`, which receives them all: a scan looks only at new processes,
// so that it sees a new agent soon, on a busy machine too.
std::vector<pid_t> newChildrenOf(pid_t authd, std::set<pid_t>& examined) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && examined.insert(pid).second &&
            AuthorizationWorld::readFile("/proc/" + std::to_string(pid) + "/status")
                    .find("\nPPid:\t" + std::to_string(authd) + "\n") != std::string::npos) {
            children.push_back(pid);
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return children;
}

// Whether the tracee's memory can be read: the first bytes of its first mapping, through
// /proc/PID/mem. (Merely opening it proves nothing: a process that is ending has no memory
// left and no longer guards it.)
bool readsMemory(const std::string& folder) {
    const std::string maps = AuthorizationWorld::readFile(folder + "/maps");
    const int memory = ::open((folder + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return false;
    }
    char bytes[16];
    const off_t start = static_cast<off_t>(std::strtoull(maps.c_str(), nullptr, 16));
    const bool read = !maps.empty() && ::pread(memory, bytes, sizeof(bytes), start) > 0;
    ::close(memory);
    return read;
}

// Whether the tracer holds a live tracee: seized, and stopped when asked. A process in its
// last steps of exit lets itself be seized too, but has nothing left to give; it reports
// its end instead of a stop.
bool seizes(pid_t pid) {
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        return false;
    }
    ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    int status = 0;
    const bool stopped = ::waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status);
    if (stopped) {
        // Let it go on: a tracee left to itself would stop at its next signal.
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    }
    return stopped;
}

// What a tracer of the agent's own user, running before the request, achieves: it attacks
// each child of authd from the moment it appears, as fast as it can, until a byte arrives
// on `stop`: it tries to seize it (PTRACE_SEIZE) and to read its memory.
std::string attackAgents(pid_t authd, const std::string& agent, int stop) {
    std::set<pid_t> examined;
    std::set<pid_t> agents;
    long afterExec = 0;
    int attached = 0;
    int memoryRead = 0;
    std::set<std::string> refusals;
    pollfd told{stop, POLLIN, 0};
    while (::poll(&told, 1, 0) == 0) {
        for (const pid_t pid : newChildrenOf(authd, examined)) {
            agents.insert(pid);
            const std::string folder = "/proc/" + std::to_string(pid);
            // Stay on it while it lives: the window between exec and the agent's own prctl is
            // short.
            while (::access(folder.c_str(), F_OK) == 0 && ::poll(&told, 1, 0) == 0) {
                const bool executed =
                    AuthorizationWorld::readFile(folder + "/cmdline").c_str() == agent;
                errno = 0;
                if (seizes(pid)) {
                    ++attached;
                } else if (errno != 0 && errno != ESRCH) { // not when it has just ended
                    refusals.insert(std::strerror(errno));
                }
                memoryRead += readsMemory(folder) ? 1 : 0;
                afterExec += executed ? 1 : 0;
            }
        }
    }
    std::string report = "agents=" + std::to_string(agents.size()) +
                         " afterExec=" + std::to_string(afterExec > 0) +
                         " attached=" + std::to_string(attached) +
                         " memory=" + std::to_string(memoryRead) + " refusals=";
    for (const auto& refusal : refusals) {
        report += "[" + refusal + "]";
    }
    return report;
}

bool waitForLog(const AuthorizationWorld& world, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (world.authdLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // authd's log is a file: nothing to wait on but its growth.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class SecurityAgent : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        for (const char* program : {"Xvfb", "xdotool", "import"}) {
            if (!haveProgram(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        fWorld = std::make_unique<AuthorizationWorld>();
        fX = std::make_unique<XvfbServer>(std::vector<std::string>{"-ac"});
        ASSERT_TRUE(fX->running()) << "Xvfb did not start: " << fX->report();
        fWorld->setDisplay(fX->display());
        fWorld->startAuthd({"--agent", agentPath()});
        fTool = fWorld->installProgram(
            AuthorizationWorld::buildPath("tests/Platform/Security/authd-test-tool"), "tool");
        fWorld->trustTool(fTool);
    }

    static std::string agentPath() {
        return AuthorizationWorld::buildPath(
            "Platform/Security/SecurityAgent/SecurityAgent.app/Contents/MacOS/SecurityAgent");
    }
    AuthorizationWorld& world() { return *fWorld; }
    const std::string& display() const { return fX->display(); }

    // The administrator asks to run the tool; the client blocks in the call while the
    // dialog is up, so it runs in a child of its own and leaves its report in a file.
    pid_t startClient(const std::map<std::string, std::string>& environment = {}) {
        const pid_t client = ::fork();
        if (client == 0) {
            const std::string text = runReporting(
                world(), world().admin(),
                [&] {
                    AuthorizationRef a = nullptr;
                    FILE* stream = nullptr;
                    OSStatus status = AuthorizationCreate(nullptr, nullptr, 0, &a);
                    if (status == 0) {
                        status = AuthorizationExecuteWithPrivileges(a, fTool.c_str(), 0, nullptr,
                                                                    &stream);
                    }
                    std::string result = "status=" + statusText(status);
                    if (stream != nullptr) {
                        char line[512] = {};
                        if (std::fgets(line, sizeof(line), stream) != nullptr) {
                            result += " " + std::string(line, std::strcspn(line, "\n"));
                        }
                        ::shutdown(::fileno(stream), SHUT_WR);
                        std::fclose(stream);
                        int exitStatus = 0;
                        const pid_t pid = std::atoi(line + 4);
                        result += ::waitpid(pid, &exitStatus, 0) == pid ? " reaped" : " not reaped";
                    }
                    return result;
                },
                environment);
            AuthorizationWorld::writeFile(reportPath(), text, 0644);
            ::_exit(0);
        }
        return client;
    }
    std::string reportPath() const { return fWorld->folder() + "/client-report"; }
    std::string waitForClient(pid_t client) {
        int status = 0;
        if (::waitpid(client, &status, 0) != client) {
            return "client lost";
        }
        return AuthorizationWorld::readFile(reportPath());
    }

    // For a wait that gave up: what authd and the agent it started wrote, whether the agent
    // still runs, the X server's side and the screen as it was then.
    std::string whatWasSeen() {
        const std::string shot = AuthorizationWorld::buildPath(
            std::string("security-agent-gave-up-") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
        onDisplay(display(), "import -window root " + shot);
        const pid_t agent = findAgent(agentPath(), world().authdPid());
        return "authd and the agent wrote:\n" + world().authdLog() +
               "\nagent process: " + (agent > 0 ? std::to_string(agent) : std::string("none")) +
               "\n" + fX->report() + "\nlast screenshot: " + shot;
    }

    // The agent's environment, its entries in order.
    static std::vector<std::string> environmentOf(pid_t agent) {
        const std::string block =
            AuthorizationWorld::readFile("/proc/" + std::to_string(agent) + "/environ");
        std::vector<std::string> entries;
        for (std::size_t at = 0; at < block.size();) {
            const std::size_t end = block.find('\0', at);
            entries.push_back(block.substr(at, end - at));
            at = end == std::string::npos ? block.size() : end + 1;
        }
        return entries;
    }
    // What authd gives every agent besides the display: the machine's locale and a home.
    static std::string expectedLocale() {
        const char* locale = std::getenv("LANG");
        return std::string("LANG=") + (locale != nullptr && *locale != 0 ? locale : "C.UTF-8");
    }

    // The dialog's window, once it shows.
    std::string waitForDialog() { return fX->awaitWindow("^Authenticate$"); }

    std::unique_ptr<AuthorizationWorld> fWorld;
    std::unique_ptr<XvfbServer> fX;
    std::string fTool;
};

TEST_F(SecurityAgent, AnAdministratorTypesThePasswordIntoTheRealDialog) {
    const pid_t client = startClient();
    const std::string window = waitForDialog();
    ASSERT_FALSE(window.empty()) << whatWasSeen();
    const std::string agent = agentPath();
    const std::string tool = fTool;
    const std::string& first = window;
    const TestUser& admin = world().admin();
    // The agent runs as the user, not dumpable, with only the display in its environment,
    // and its bundle's executable as argv[0].
    const pid_t agentPid = findAgent(agent, world().authdPid());
    ASSERT_GT(agentPid, 0) << whatWasSeen();
    struct stat owner {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(agentPid) + "/environ").c_str(), &owner), 0);
    // A non-dumpable process's /proc entries belong to root.
    EXPECT_EQ(owner.st_uid, 0u);
    const std::string status =
        AuthorizationWorld::readFile("/proc/" + std::to_string(agentPid) + "/status");
    const std::string uid = std::to_string(admin.uid);
    const std::string gid = std::to_string(admin.gid);
    EXPECT_NE(status.find("Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t"), std::string::npos)
        << status;
    EXPECT_NE(status.find("Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t"), std::string::npos)
        << status;
    // The user's own groups, the administrators' among them, and nothing of root's.
    EXPECT_NE(status.find("Groups:\t" + std::to_string(AuthorizationWorld::kAdministratorsGid) +
                          " " + gid + " \n"),
              std::string::npos)
        << status;
    // The client named no XAUTHORITY: the agent is told where its user's cookie would be.
    const std::vector<std::string> environment = environmentOf(agentPid);
    ASSERT_EQ(environment.size(), 5u);
    EXPECT_EQ(environment[0], "DISPLAY=" + display());
    EXPECT_EQ(environment[1], "XDG_RUNTIME_DIR=" + world().runtimeFolder(admin));
    EXPECT_EQ(environment[2],
              "XAUTHORITY=" + world().folder() + "/home/" + admin.name + "/.Xauthority");
    EXPECT_EQ(environment[3], expectedLocale());
    EXPECT_TRUE(environment[4].starts_with("HOME=" + world().folder() + "/agent-home-"))
        << environment[4];

    const std::string shots = AuthorizationWorld::buildPath("security-agent-");
    onDisplay(display(), "xdotool windowfocus --sync " + first);
    onDisplay(display(), "import -window root " + shots + "dialog.png");
    onDisplay(display(), "xdotool type --delay 5 'not-the-password' && xdotool key Return");
    ASSERT_TRUE(waitForLog(world(), "a wrong name or password")) << whatWasSeen();
    onDisplay(display(), "import -window root " + shots + "retry.png");
    // The tool was opened and checked before the dialog: replacing its file now does not
    // change what runs.
    const std::string other = world().installProgram("/bin/echo", "other-tool");
    ASSERT_EQ(::rename(other.c_str(), tool.c_str()), 0);
    onDisplay(display(), "xdotool windowfocus --sync " + first + " && xdotool type --delay 5 '" +
                             admin.password + "' && xdotool key Return");

    const std::string report = waitForClient(client);
    EXPECT_NE(report.find("status=0 pid="), std::string::npos) << report << "\n" << whatWasSeen();
    EXPECT_NE(report.find("uid=0,0,0 gid=0,0,0"), std::string::npos) << report;
    EXPECT_NE(report.find(" reaped"), std::string::npos) << report;
    EXPECT_EQ(world().authdLog().find(admin.password), std::string::npos);
    // The agent has gone with its dialog.
    EXPECT_EQ(findAgent(agent, world().authdPid()), -1);
}

TEST_F(SecurityAgent, EscapeCancelsAndNothingRuns) {
    const pid_t client = startClient();
    const std::string window = waitForDialog();
    ASSERT_FALSE(window.empty()) << whatWasSeen();
    onDisplay(display(), "xdotool windowfocus --sync " + window + " && xdotool key Escape");
    EXPECT_EQ(waitForClient(client), "status=" + statusText(errAuthorizationCanceled))
        << whatWasSeen();
    EXPECT_EQ(findAgent(agentPath(), world().authdPid()), -1);
}

TEST_F(SecurityAgent, APasswordWhoseMemoryCannotBeLockedIsNotSent) {
    const pid_t client = startClient();
    const std::string window = waitForDialog();
    ASSERT_FALSE(window.empty()) << whatWasSeen();
    // The agent's user may set the limits of their own process while its dialog is up.
    const pid_t agent = findAgent(agentPath(), world().authdPid());
    ASSERT_GT(agent, 0) << whatWasSeen();
    ASSERT_EQ(world().runAs(world().admin(),
                            [agent] {
                                const rlimit none{0, 0};
                                return ::prlimit(agent, RLIMIT_MEMLOCK, &none, nullptr) == 0
                                           ? 0
                                           : errno;
                            }),
              0);
    onDisplay(display(), "xdotool windowfocus --sync " + window + " && xdotool type --delay 5 '" +
                             world().admin().password + "' && xdotool key Return");
    ASSERT_TRUE(waitForLog(world(), "SecurityAgent: the password is not sent")) << whatWasSeen();
    onDisplay(display(), "import -window root " +
                             AuthorizationWorld::buildPath("security-agent-not-locked.png"));
    onDisplay(display(), "xdotool windowfocus --sync " + window + " && xdotool key Escape");
    EXPECT_EQ(waitForClient(client), "status=" + statusText(errAuthorizationCanceled))
        << whatWasSeen();
    // No password reached authd.
    EXPECT_EQ(world().authdLog().find("a wrong name or password"), std::string::npos);
    EXPECT_EQ(world().authdLog().find("granted"), std::string::npos) << world().authdLog();
}

// The attack of a user who wants the administrator's password: a tracer started before the
// request, attaching to the agent as soon as it appears; Qt's logging rules and other
// variables in the asking program's environment, debug logging turned on in the user's own
// configuration folder.
TEST_F(SecurityAgent, TheAskingUserCannotReachTheAgentFromItsFirstInstruction) {
    const TestUser& admin = world().admin();
    const std::string userRules = world().folder() + "/home/" + admin.name + "/.config/QtProject";
    std::filesystem::create_directories(userRules);
    AuthorizationWorld::writeFile(userRules + "/qtlogging.ini", "[Rules]\n*.debug=true\n", 0644);
    ASSERT_EQ(
        std::system(("chown -R " + std::to_string(admin.uid) + ":" + std::to_string(admin.gid) +
                     " " + world().folder() + "/home/" + admin.name + "/.config")
                        .c_str()),
        0);

    int stop[2];
    int report[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t authd = world().authdPid();
    const std::string agent = agentPath();
    const pid_t attacker = ::fork();
    if (attacker == 0) {
        ::close(stop[1]);
        ::close(report[0]);
        ::_exit(world().runAs(admin, [&] {
            const std::string text = attackAgents(authd, agent, stop[0]);
            return ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                       ? 0
                       : 1;
        }));
    }
    ::close(stop[0]);
    ::close(report[1]);

    const pid_t client = startClient({{"QT_LOGGING_RULES", "*.debug=true"},
                                      {"QT_PLUGIN_PATH", world().folder()},
                                      {"XDG_CONFIG_HOME", userRules},
                                      {"GTK_MODULES", "attack"}});
    const std::string window = waitForDialog();
    ASSERT_FALSE(window.empty()) << world().authdLog();
    const pid_t agentPid = findAgent(agent, authd);
    ASSERT_GT(agentPid, 0);
    // Only the allowed variables, whatever the asking program had.
    const std::vector<std::string> environment = environmentOf(agentPid);
    ASSERT_EQ(environment.size(), 5u);
    EXPECT_TRUE(environment[0].starts_with("DISPLAY=")) << environment[0];
    EXPECT_TRUE(environment[1].starts_with("XDG_RUNTIME_DIR=")) << environment[1];
    EXPECT_TRUE(environment[2].starts_with("XAUTHORITY=")) << environment[2];
    EXPECT_EQ(environment[3], expectedLocale());
    // A home of its own: empty, root's, nobody else may write it.
    ASSERT_TRUE(environment[4].starts_with("HOME=")) << environment[4];
    const std::string home = environment[4].substr(5);
    struct stat homeInfo {};
    ASSERT_EQ(::stat(home.c_str(), &homeInfo), 0) << home;
    EXPECT_TRUE(S_ISDIR(homeInfo.st_mode));
    EXPECT_EQ(homeInfo.st_uid, 0u);
    EXPECT_EQ(homeInfo.st_mode & 07777, 0555u);
    EXPECT_TRUE(std::filesystem::is_empty(home));

    onDisplay(display(), "xdotool windowfocus --sync " + window +
                             " && xdotool type --delay 5 'typed-secret' && xdotool key Escape");
    EXPECT_EQ(waitForClient(client), "status=" + statusText(errAuthorizationCanceled));
    EXPECT_FALSE(std::filesystem::exists(home)) << "the agent's home outlives it";

    ASSERT_EQ(::write(stop[1], "s", 1), 1);
    std::string attack;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0;) {
        attack.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(stop[1]);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
    // It watched the agent after its exec, and got nowhere at any time.
    EXPECT_EQ(attack,
              "agents=1 afterExec=1 attached=0 memory=0 refusals=[Operation not permitted]");
    // Nothing of Qt's debug logging, where key events are told.
    EXPECT_EQ(world().authdLog().find("qt."), std::string::npos) << world().authdLog();
}

// An agent executable that group or others may read (the tracer's way in before the agent
// runs a line of its own) or write is never started.
TEST_F(SecurityAgent, AnAgentOthersMayReadOrWriteIsNotStarted) {
    for (const mode_t mode : {0755, 0741, 0713}) {
        const std::string copy =
            world().installProgram(agentPath(), "readable-agent", static_cast<mode_t>(mode));
        world().startAuthd({"--agent", copy});
        const pid_t client = startClient();
        EXPECT_EQ(waitForClient(client), "status=" + statusText(errAuthorizationInternal))
            << std::oct << mode;
        EXPECT_NE(world().authdLog().find("no dialog: the agent " + copy), std::string::npos)
            << world().authdLog();
        EXPECT_EQ(findAgent(copy, world().authdPid()), -1);
    }
}

} // namespace
