// The pane host in a real X server: Xvfb started here (it picks a free display itself),
// no window manager. The test pane's window must appear, take a real click from xdotool,
// and be seen in a screenshot kept in the build folder.

#include "ChildProcess.h"
#include "PaneLog.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool OnPath(const char* program) {
    std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs a command line and gives its standard output; nullopt when it fails.
std::optional<std::string> Capture(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

// An Xvfb of its own: started with -displayfd, so that it chooses a free display and says
// which once it accepts clients.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                              "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
        if (::posix_spawnp(&fPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            fPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        pollfd p{ends[0], POLLIN, 0};
        std::string number;
        while (fPid > 0 && ::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(ends[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        ::close(ends[0]);
        if (!number.empty()) {
            fDisplay = ":" + number;
        }
    }
    ~VirtualDisplay() {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            int status;
            ::waitpid(fPid, &status, 0);
        }
    }
    const std::string& display() const { return fDisplay; }

private:
    pid_t fPid = -1;
    std::string fDisplay;
};

TEST(PaneHostXTest, TheWindowAppearsAndTakesARealClick) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!OnPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/ensure-deps.sh installs it)";
        }
    }
    VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TestSupport::TemporaryHome home;
    std::string log = (home.tree() / "pane.log").string();
    std::ofstream(log).close();
    TestSupport::ChildProcess host;
    ASSERT_TRUE(host.start(
        {VELTO_SYSTEM_PREFERENCES, VELTO_TEST_PANE},
        {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELTO_TEST_PANE_LOG", log}}));
    ASSERT_TRUE(TestSupport::WaitForLine(log, "didSelect", 30s)) << host.errorOutput();

    // xdotool's --sync waits without end; the window must come within 30 seconds.
    std::string xdotool = "DISPLAY=" + x.display() + " timeout 30 xdotool ";
    std::optional<std::string> window =
        Capture(xdotool + "search --sync --onlyvisible --name '^Test Pane$' | head -n 1");
    ASSERT_TRUE(window && !window->empty()) << host.errorOutput();
    std::string id = window->substr(0, window->find('\n'));
    // No window manager: focus the window directly, then click the check box (at 20,20 in
    // the pane's view, 200 by 24).
    ASSERT_TRUE(Capture(xdotool + "windowfocus --sync " + id));
    ASSERT_TRUE(Capture(xdotool + "mousemove --sync --window " + id + " 30 32 click 1"));
    EXPECT_TRUE(TestSupport::WaitForLine(log, "check 1", 10s)) << host.errorOutput();

    fs::path shot = fs::path(VELTO_X_SCREENSHOT_DIR) / "pane-host-x.png";
    fs::remove(shot);
    ASSERT_TRUE(
        Capture("import -display " + x.display() + " -window root '" + shot.string() + "'"));
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 2000u);
    std::optional<std::string> size = Capture("identify -format '%wx%h' '" + shot.string() + "'");
    EXPECT_EQ(size.value_or(""), "1024x768");

    ASSERT_TRUE(host.signal(SIGTERM));
    EXPECT_TRUE(host.exitedWith(0, 20s)) << host.errorOutput();
    EXPECT_TRUE(TestSupport::HasLine(log, "dealloc"));
}

// Without a pane named, the host lists the installed ones (the user's first) and opens
// the one chosen.
TEST(PaneHostXTest, TheListOfInstalledPanesOpensTheOneChosen) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!OnPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/ensure-deps.sh installs it)";
        }
    }
    VirtualDisplay x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TestSupport::TemporaryHome home;
    fs::path userPanes = home.home() / ".local/share/PreferencePanes";
    fs::path machinePanes = home.platformRoot() / "usr/share/PreferencePanes";
    fs::create_directories(userPanes);
    fs::create_directories(machinePanes);
    fs::copy(VELTO_TEST_PANE, userPanes / "TestPane.prefPane", fs::copy_options::recursive);
    fs::copy(VELTO_TEST_PANE, machinePanes / "Other.prefPane", fs::copy_options::recursive);
    fs::create_directories(machinePanes / "NotAPane");
    std::string log = (home.tree() / "pane.log").string();
    std::ofstream(log).close();
    TestSupport::ChildProcess host;
    ASSERT_TRUE(host.start(
        {VELTO_SYSTEM_PREFERENCES},
        {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELTO_TEST_PANE_LOG", log}}));
    // xdotool's --sync waits without end; the window must come within 30 seconds.
    std::string xdotool = "DISPLAY=" + x.display() + " timeout 30 xdotool ";
    std::optional<std::string> window =
        Capture(xdotool + "search --sync --onlyvisible --name '^System Preferences$' | head -n 1");
    ASSERT_TRUE(window && !window->empty()) << host.errorOutput();
    std::string id = window->substr(0, window->find('\n'));
    fs::path shot = fs::path(VELTO_X_SCREENSHOT_DIR) / "pane-picker-x.png";
    ASSERT_TRUE(
        Capture("import -display " + x.display() + " -window root '" + shot.string() + "'"));
    ASSERT_TRUE(Capture(xdotool + "windowfocus --sync " + id));
    ASSERT_TRUE(Capture(xdotool + "key --window " + id + " Return"));
    ASSERT_TRUE(TestSupport::WaitForLine(log, "didSelect", 30s)) << host.errorOutput();
    EXPECT_TRUE(Capture(xdotool + "search --sync --onlyvisible --name '^Test Pane$'"));
    ASSERT_TRUE(host.signal(SIGINT));
    EXPECT_TRUE(host.exitedWith(0, 20s)) << host.errorOutput();
    EXPECT_TRUE(TestSupport::HasLine(log, "dealloc"));
}

} // namespace
