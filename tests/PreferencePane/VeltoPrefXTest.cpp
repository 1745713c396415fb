// The Velto pane in the real host, in a real X server, against a simulated Velto: a real
// click on a slider (xdotool) reaches the driver and the settings file, and the window is
// kept as a screenshot in the build folder.

#include "ChildProcess.h"
#include "ShellCommand.h"
#include "SimulatorProcess.h"
#include "TemporaryHome.h"
#include "XvfbServer.h"

#include "../Shared/SharedSettingsFile.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(VeltoPrefXTest, AClickOnTheLeftSliderReachesTheDriverAndTheFile) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!TestSupport::OnPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/ensure-deps.sh installs it)";
        }
    }
    TestSupport::XvfbServer x({}, "1024x768x24");
    ASSERT_TRUE(x.running()) << "Xvfb did not start: " << x.report();
    TestSupport::TemporaryHome home;
    TestSupport::SimulatorProcess simulator;
    const std::string device = std::to_string(simulator.attach({"--firmware-property", "0x0108"}));

    TestSupport::ChildProcess host;
    ASSERT_TRUE(host.start({VELTO_SYSTEM_PREFERENCES, VELTO_PANE},
                           {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}}));
    // The pane has connected once it has read the device's record.
    ASSERT_EQ(simulator.run({"await", device, "1001", "--timeout", "9"}).status, 0)
        << host.errorOutput();
    // xdotool's --sync waits without end; the window must come within 30 seconds.
    const std::string xdotool = "DISPLAY=" + x.display() + " timeout 30 xdotool ";
    std::optional<std::string> window =
        TestSupport::Capture(xdotool + "search --sync --onlyvisible --name '^Velto$' | head -n 1");
    ASSERT_TRUE(window && !window->empty()) << host.errorOutput() << x.report();
    const std::string id = window->substr(0, window->find('\n'));
    ASSERT_TRUE(TestSupport::Capture(xdotool + "windowfocus --sync " + id));

    // The left output slider spans x 150 to 370 at y 50 of the pane, its handle at the
    // right end (0 dB): a click left of the handle moves it one page down. Link is on, so
    // both outputs take the level: two property writes.
    ASSERT_TRUE(
        TestSupport::Capture(xdotool + "mousemove --sync --window " + id + " 250 50 click 1"));
    ASSERT_EQ(simulator.run({"await", device, "3", "2", "--timeout", "9"}).status, 0)
        << host.errorOutput();
    const fs::path shot = fs::path(VELTO_X_SCREENSHOT_DIR) / "velto-pref-x.png";
    fs::remove(shot);
    ASSERT_TRUE(TestSupport::Capture("import -display " + x.display() + " -window " + id + " '" +
                                     shot.string() + "'"));
    EXPECT_GT(fs::file_size(shot), 2000u);
    const TestSupport::Json record = simulator.device(std::stoul(device))["record"];
    const int64_t level = record["volume"][1].integer();
    EXPECT_LT(level, 0);
    EXPECT_EQ(level % 16, 0) << "a position of the widget is a quarter decibel";
    EXPECT_EQ(record["volume"][2].integer(), level);
    EXPECT_EQ(SharedSettingsFile::Integer("Output Volume Left").value_or(0), level);
    EXPECT_EQ(SharedSettingsFile::Integer("Output Volume Right").value_or(0), level);

    // The host's orderly end: the pane's teardown closes the driver's use.
    ASSERT_TRUE(host.signal(SIGTERM));
    EXPECT_TRUE(host.exitedWith(0, 20s)) << host.errorOutput();
    EXPECT_EQ(simulator.device(std::stoul(device))["connections"].integer(), 0);
}

} // namespace
