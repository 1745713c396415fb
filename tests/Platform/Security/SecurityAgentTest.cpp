// The real SecurityAgent on a private Xvfb display: an administrator types a wrong password,
// then the right one, with real key events into the dialog (no window manager: the window
// is focused directly); the tool then runs as root, the very file that was checked. Screenshots go
// to the build folder (security-agent-*.png).

#include "AuthorizationWorld.h"
#include "ClientReport.h"
#include "XvfbServer.h"

#include <Security/Authorization.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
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
    }

    static std::string agentPath() {
        return AuthorizationWorld::buildPath(
            "Platform/Security/SecurityAgent/SecurityAgent.app/Contents/MacOS/SecurityAgent");
    }
    AuthorizationWorld& world() { return *fWorld; }
    const std::string& display() const { return fX->display(); }

    // The administrator asks to run the tool; the client blocks in the call while the
    // dialog is up, so it runs in a child of its own and leaves its report in a file.
    pid_t startClient() {
        const pid_t client = ::fork();
        if (client == 0) {
            const std::string text = runReporting(world(), world().admin(), [&] {
                AuthorizationRef a = nullptr;
                FILE* stream = nullptr;
                OSStatus status = AuthorizationCreate(nullptr, nullptr, 0, &a);
                if (status == 0) {
                    status =
                        AuthorizationExecuteWithPrivileges(a, fTool.c_str(), 0, nullptr, &stream);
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
    std::string environment =
        AuthorizationWorld::readFile("/proc/" + std::to_string(agentPid) + "/environ");
    std::replace(environment.begin(), environment.end(), '\0', ' ');
    // The client named no XAUTHORITY: the agent is told where its user's cookie would be.
    EXPECT_EQ(environment,
              "DISPLAY=" + display() + " XDG_RUNTIME_DIR=" + world().runtimeFolder(admin) +
                  " XAUTHORITY=" + world().folder() + "/home/" + admin.name + "/.Xauthority ");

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

} // namespace
