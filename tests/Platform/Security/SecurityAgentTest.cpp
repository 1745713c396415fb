// The real SecurityAgent on a private Xvfb display: an administrator types a wrong password,
// then the right one, with real key events into the dialog (no window manager: the window
// is focused directly); the tool then runs as root. Screenshots go to the build folder
// (security-agent-*.png).

#include "AuthorizationWorld.h"
#include "ClientReport.h"

#include <Security/Authorization.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <thread>

using namespace TestSupport;

namespace {

// A private X server on a free display, killed at the end.
class XvfbDisplay {
public:
    XvfbDisplay() {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            return;
        }
        fPid = ::fork();
        if (fPid == 0) {
            ::close(pipeFds[0]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp", "-ac", nullptr);
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        char number[16] = {};
        pollfd wait{pipeFds[0], POLLIN, 0};
        if (::poll(&wait, 1, 20000) == 1 && ::read(pipeFds[0], number, sizeof(number) - 1) > 0) {
            fDisplay = ":" + std::string(number, std::strcspn(number, "\n"));
        }
        ::close(pipeFds[0]);
    }
    ~XvfbDisplay() {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    const std::string& display() const { return fDisplay; }

private:
    pid_t fPid = -1;
    std::string fDisplay;
};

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

// The agent's process, found as the Process Manager stand-in finds it: by argv[0].
pid_t findAgent(const std::string& executable) {
    DIR* proc = ::opendir("/proc");
    pid_t found = -1;
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        const std::string cmdline =
            AuthorizationWorld::readFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.c_str() == executable) {
            found = pid;
        }
    }
    if (proc != nullptr) {
        ::closedir(proc);
    }
    return found;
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

TEST(SecurityAgent, AnAdministratorTypesThePasswordIntoTheRealDialog) {
    if (const std::string why = AuthorizationWorld::whyUnavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!haveProgram(program)) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
    AuthorizationWorld world;
    XvfbDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    world.setDisplay(x.display());
    const std::string agent = AuthorizationWorld::buildPath(
        "Platform/Security/SecurityAgent/SecurityAgent.app/Contents/MacOS/SecurityAgent");
    world.startAuthd({"--agent", agent});
    const std::string tool = world.installProgram(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-test-tool"), "tool");

    // The client blocks in the call while the dialog is up: it runs in a child of its own.
    const std::string reportPath = world.folder() + "/client-report";
    const pid_t client = ::fork();
    if (client == 0) {
        const std::string text = runReporting(world, world.admin(), [&] {
            AuthorizationRef a = nullptr;
            FILE* stream = nullptr;
            OSStatus status = AuthorizationCreate(nullptr, nullptr, 0, &a);
            if (status == 0) {
                status = AuthorizationExecuteWithPrivileges(a, tool.c_str(), 0, nullptr, &stream);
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
        });
        AuthorizationWorld::writeFile(reportPath, text, 0644);
        ::_exit(0);
    }

    const std::string window = onDisplay(
        x.display(), "timeout 30 xdotool search --sync --onlyvisible --name '^Authenticate$'");
    ASSERT_FALSE(window.empty()) << world.authdLog();
    const std::string first = window.substr(0, window.find('\n'));

    // The agent runs as the user, not dumpable, with only the display in its environment,
    // and its bundle's executable as argv[0].
    const pid_t agentPid = findAgent(agent);
    ASSERT_GT(agentPid, 0);
    struct stat owner {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(agentPid) + "/environ").c_str(), &owner), 0);
    // A non-dumpable process's /proc entries belong to root.
    EXPECT_EQ(owner.st_uid, 0u);
    const std::string status =
        AuthorizationWorld::readFile("/proc/" + std::to_string(agentPid) + "/status");
    EXPECT_NE(status.find("Uid:\t" + std::to_string(world.admin().uid)), std::string::npos)
        << status;
    std::string environment =
        AuthorizationWorld::readFile("/proc/" + std::to_string(agentPid) + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', ' ');
    EXPECT_EQ(environment, "DISPLAY=" + x.display() + " ");

    const std::string shots = AuthorizationWorld::buildPath("security-agent-");
    onDisplay(x.display(), "xdotool windowfocus --sync " + first);
    onDisplay(x.display(), "import -window root " + shots + "dialog.png");
    onDisplay(x.display(), "xdotool type --delay 5 'not-the-password' && xdotool key Return");
    ASSERT_TRUE(waitForLog(world, "a wrong name or password")) << world.authdLog();
    onDisplay(x.display(), "import -window root " + shots + "retry.png");
    onDisplay(x.display(), "xdotool windowfocus --sync " + first + " && xdotool type --delay 5 '" +
                               world.admin().password + "' && xdotool key Return");

    int clientStatus = 0;
    ASSERT_EQ(::waitpid(client, &clientStatus, 0), client);
    const std::string report = AuthorizationWorld::readFile(reportPath);
    EXPECT_NE(report.find("status=0 pid="), std::string::npos) << report << world.authdLog();
    EXPECT_NE(report.find("uid=0,0,0 gid=0,0,0"), std::string::npos) << report;
    EXPECT_NE(report.find(" reaped"), std::string::npos) << report;
    EXPECT_EQ(world.authdLog().find(world.admin().password), std::string::npos);
    // The agent has gone with its dialog.
    EXPECT_EQ(findAgent(agent), -1);
}

} // namespace
