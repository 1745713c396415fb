// The pane host in a real X server: Xvfb started here (it picks a free display itself),
// no window manager. The test pane's window must appear, take a real click from xdotool,
// and be seen in a screenshot kept in the build folder.

#include "ChildProcess.h"
#include "PaneLog.h"
#include "ShellCommand.h"
#include "TemporaryHome.h"
#include "XvfbServer.h"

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

TEST(PaneHostXTest, TheWindowAppearsAndTakesARealClick) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!TestSupport::OnPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/ensure-deps.sh installs it)";
        }
    }
    TestSupport::XvfbServer x({}, "1024x768x24");
    ASSERT_TRUE(x.running()) << "Xvfb did not start: " << x.report();
    TestSupport::TemporaryHome home;
    std::string log = (home.tree() / "pane.log").string();
    std::ofstream(log).close();
    TestSupport::ChildProcess host;
    ASSERT_TRUE(host.start(
        {VELTO_SYSTEM_PREFERENCES, VELTO_TEST_PANE},
        {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"VELTO_TEST_PANE_LOG", log}}));
    ASSERT_TRUE(TestSupport::WaitForLine(log, "didSelect", 30s))
        << host.errorOutput() << x.report();

    // xdotool's --sync waits without end; the window must come within 30 seconds.
    std::string xdotool = "DISPLAY=" + x.display() + " timeout 30 xdotool ";
    std::optional<std::string> window = TestSupport::Capture(
        xdotool + "search --sync --onlyvisible --name '^Test Pane$' | head -n 1");
    ASSERT_TRUE(window && !window->empty()) << host.errorOutput() << x.report();
    std::string id = window->substr(0, window->find('\n'));
    // No window manager: focus the window directly, then click the check box (at 20,20 in
    // the pane's view, 200 by 24).
    ASSERT_TRUE(TestSupport::Capture(xdotool + "windowfocus --sync " + id));
    ASSERT_TRUE(
        TestSupport::Capture(xdotool + "mousemove --sync --window " + id + " 30 32 click 1"));
    EXPECT_TRUE(TestSupport::WaitForLine(log, "check 1", 10s)) << host.errorOutput();

    fs::path shot = fs::path(VELTO_X_SCREENSHOT_DIR) / "pane-host-x.png";
    fs::remove(shot);
    ASSERT_TRUE(TestSupport::Capture("import -display " + x.display() + " -window root '" +
                                     shot.string() + "'"));
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 2000u);
    std::optional<std::string> size =
        TestSupport::Capture("identify -format '%wx%h' '" + shot.string() + "'");
    EXPECT_EQ(size.value_or(""), "1024x768");

    ASSERT_TRUE(host.signal(SIGTERM));
    EXPECT_TRUE(host.exitedWith(0, 20s)) << host.errorOutput();
    EXPECT_TRUE(TestSupport::HasLine(log, "dealloc"));
}

// Without a pane named, the host lists the installed ones (the user's first) and opens
// the one chosen.
TEST(PaneHostXTest, TheListOfInstalledPanesOpensTheOneChosen) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!TestSupport::OnPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/ensure-deps.sh installs it)";
        }
    }
    TestSupport::XvfbServer x({}, "1024x768x24");
    ASSERT_TRUE(x.running()) << "Xvfb did not start: " << x.report();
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
    std::optional<std::string> window = TestSupport::Capture(
        xdotool + "search --sync --onlyvisible --name '^System Preferences$' | head -n 1");
    ASSERT_TRUE(window && !window->empty()) << host.errorOutput() << x.report();
    std::string id = window->substr(0, window->find('\n'));
    fs::path shot = fs::path(VELTO_X_SCREENSHOT_DIR) / "pane-picker-x.png";
    ASSERT_TRUE(TestSupport::Capture("import -display " + x.display() + " -window root '" +
                                     shot.string() + "'"));
    ASSERT_TRUE(TestSupport::Capture(xdotool + "windowfocus --sync " + id));
    ASSERT_TRUE(TestSupport::Capture(xdotool + "key --window " + id + " Return"));
    ASSERT_TRUE(TestSupport::WaitForLine(log, "didSelect", 30s))
        << host.errorOutput() << x.report();
    EXPECT_TRUE(TestSupport::Capture(xdotool + "search --sync --onlyvisible --name '^Test Pane$'"));
    ASSERT_TRUE(host.signal(SIGINT));
    EXPECT_TRUE(host.exitedWith(0, 20s)) << host.errorOutput();
    EXPECT_TRUE(TestSupport::HasLine(log, "dealloc"));
}

} // namespace
