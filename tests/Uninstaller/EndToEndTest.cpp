// The whole uninstall as a user meets it, on a private X display: the software is
// installed by root into a folder chain only root can change (a tmpfs in the test's
// private mount namespace, with a copy of /etc and an empty /run), an ordinary user opens
// the installed Uninstaller.app, confirms with the keyboard, and types an administrator's
// name and password into the real password dialog, which the uninstaller has brought to
// the front. Screenshots go to the build folder (uninstaller-end-to-end-*.png).

#include "AuthorizationWorld.h"
#include "RootOnlyFolder.h"
#include "XvfbServer.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::AuthorizationWorld;

namespace {

bool HaveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::vector<fs::path> ManifestFiles(const fs::path& manifest) {
    std::vector<fs::path> files;
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, component, sum, path;
        if (fields >> kind >> component >> sum && kind == "file" && std::getline(fields, path)) {
            files.emplace_back(path.substr(1));
        }
    }
    return files;
}

class UninstallerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        for (const char* program : {"Xvfb", "xdotool", "import"}) {
            if (!HaveProgram(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        fWorld = std::make_unique<AuthorizationWorld>();
        // No unit of the running system is reached from here.
        ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
        if (std::string why = fFolder.make(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        fX = std::make_unique<TestSupport::XvfbServer>(std::vector<std::string>{"-ac"});
        ASSERT_TRUE(fX->running()) << fX->report();
        fWorld->setDisplay(fX->display());
        fWorld->startAuthd({"--agent", AuthorizationWorld::buildPath(
                                           "Platform/Security/SecurityAgent/SecurityAgent.app/"
                                           "Contents/MacOS/SecurityAgent")});
        fPrefix = fs::path(fFolder.path()) / "velto";
        // Installing the pane records the release's version in the shared settings file:
        // a private one here, so that the machine's is never touched.
        TestSupport::ChildProcess install;
        ASSERT_TRUE(install.start(
            {CMAKE_COMMAND, "--install", std::getenv("VELTO_BUILD_DIR"), "--prefix", fPrefix},
            {{"PLATFORM_ROOT", (fs::path(fFolder.path()) / "machine").string()}}));
        ASSERT_TRUE(install.exitedWith(0, 120s)) << install.errorOutput();
        // The world's trampoline reads the rules this install has laid down.
        fWorld->trustToolsIn((fPrefix / "share/authd/trusted-tools").string());
    }

    fs::path home() const { return fs::path(fWorld->folder()) / "home" / fWorld->user().name; }

    // Runs a shell command on the display; its standard output without the last newline.
    std::string onDisplay(const std::string& command) const {
        const std::string line = "export DISPLAY=" + fX->display() + "; " + command;
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
                out += buffer;
            }
            ::pclose(pipe);
        }
        out.erase(out.find_last_not_of('\n') + 1);
        return out;
    }
    // The first visible window whose name matches, once it shows (bounded), or "".
    std::string waitForWindow(const std::string& name) const { return fX->awaitWindow(name); }
    void screenshot(const std::string& what) {
        fLastScreenshot = AuthorizationWorld::buildPath("uninstaller-end-to-end-" + what + ".png");
        onDisplay("import -window root " + fLastScreenshot);
    }
    // For a wait that gave up: what the uninstaller, authd (and the agent it started) and
    // the X server wrote, the windows on the display, and the screen as it was then.
    std::string whatWasSeen(const TestSupport::ChildProcess& uninstaller) {
        screenshot("gave-up");
        return "the uninstaller wrote:\n" + uninstaller.errorOutput() +
               "\nauthd and its agent wrote:\n" + fWorld->authdLog() + "\n" + fX->report() +
               "\nvisible windows: " +
               onDisplay(
                   "xdotool search --onlyvisible --name . getwindowname %@ 2>&1 | tr '\\n' '|'") +
               "\nlast screenshot: " + fLastScreenshot;
    }
    // Focuses the window and sends it keys.
    void keys(const std::string& window, const std::string& keys) const {
        onDisplay("xdotool windowfocus --sync " + window + " key --delay 20 " + keys);
    }

    int height(const std::string& window) const {
        const std::string shell = onDisplay("xdotool getwindowgeometry --shell " + window);
        const std::size_t at = shell.find("HEIGHT=");
        return at != std::string::npos ? std::atoi(shell.c_str() + at + 7) : -1;
    }
    // Whether the window's height becomes `to` within a few seconds. X sends no event to
    // this process for another client's window, so it looks again every 50 ms.
    bool heightBecomes(const std::string& window, int to) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (height(window) != to) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void addLoginItems() const {
        const std::string daemon = (fPrefix / "bin/VeltoDaemon").string();
        fs::create_directories("/etc/xdg/autostart");
        std::ofstream("/etc/xdg/autostart/velto-daemon.desktop")
            << "[Desktop Entry]\nType=Application\nExec=" << daemon << "\n";
        std::ofstream("/etc/xdg/autostart/other.desktop")
            << "[Desktop Entry]\nType=Application\nExec=/usr/bin/true\n";
        const fs::path mine = home() / ".config/autostart";
        fs::create_directories(mine);
        std::ofstream(mine / "velto.desktop")
            << "[Desktop Entry]\nType=Application\nExec=" << daemon << "\n";
        for (const fs::path& p : {home() / ".config", mine, mine / "velto.desktop"}) {
            ASSERT_EQ(::chown(p.c_str(), fWorld->user().uid, fWorld->user().gid), 0);
        }
    }

    std::unique_ptr<AuthorizationWorld> fWorld;
    TestSupport::RootOnlyFolder fFolder;
    std::unique_ptr<TestSupport::XvfbServer> fX;
    fs::path fPrefix;
    std::string fLastScreenshot;
};

TEST_F(UninstallerEndToEnd, AnOrdinaryUserUninstallsWithAnAdministratorsPassword) {
    const fs::path manifest = fPrefix / "lib/velto/install-manifest";
    const std::vector<fs::path> productFiles = ManifestFiles(manifest);
    ASSERT_FALSE(productFiles.empty());
    addLoginItems();
    const fs::path app = fPrefix / "lib/velto/Uninstaller.app/Contents/MacOS/Uninstaller";

    const TestSupport::TestUser& user = fWorld->user();
    const TestSupport::TestUser& admin = fWorld->admin();
    std::vector<std::string> argv = AuthorizationWorld::setprivArguments(user);
    argv.push_back(app.string());
    std::map<std::string, std::string> env = fWorld->clientEnvironment();
    env["HOME"] = home().string();
    env["XDG_RUNTIME_DIR"] = fWorld->runtimeFolder(user);
    env["QT_QPA_PLATFORM"] = "xcb";
    // The repaired helper runs set-user-ID, where the leak check cannot stop its threads.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    TestSupport::ChildProcess uninstaller;
    ASSERT_TRUE(uninstaller.start(argv, env));

    const std::string main = waitForWindow("^Velto Uninstaller$");
    ASSERT_FALSE(main.empty()) << whatWasSeen(uninstaller);
    screenshot("1-main");
    keys(main, "alt+u");
    const std::string confirm = waitForWindow("needs a restart");
    ASSERT_FALSE(confirm.empty()) << whatWasSeen(uninstaller);
    screenshot("2-confirm");
    keys(confirm, "Return");
    const std::string warning = waitForWindow("every user of this computer");
    ASSERT_FALSE(warning.empty()) << whatWasSeen(uninstaller);
    screenshot("3-warning");
    keys(warning, "Return");

    // The dialog comes to the front by itself: the keys go to whatever has the focus.
    const std::string dialog = waitForWindow("^Authenticate$");
    ASSERT_FALSE(dialog.empty()) << whatWasSeen(uninstaller);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (onDisplay("xdotool getwindowfocus") != dialog &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms); // as for the height: no event reaches us
    }
    EXPECT_EQ(onDisplay("xdotool getwindowfocus"), dialog) << whatWasSeen(uninstaller);
    screenshot("4-password");
    onDisplay("xdotool key --delay 20 shift+Tab ctrl+a && xdotool type --delay 5 '" + admin.name +
              "' && xdotool key Tab && xdotool type --delay 5 '" + admin.password +
              "' && xdotool key Return");

    const std::string complete = waitForWindow("^Uninstall Complete$");
    ASSERT_FALSE(complete.empty()) << whatWasSeen(uninstaller);
    screenshot("5-complete");
    // The default button (Restart) has the focus first: back to the toggle, show the log,
    // then on to Quit.
    const int collapsed = height(complete);
    keys(complete, "shift+Tab shift+Tab space");
    // The window grows by the log's height (200 in the interface file).
    EXPECT_TRUE(heightBecomes(complete, collapsed + 200)) << whatWasSeen(uninstaller);
    screenshot("6-log");
    keys(complete, "Tab space");
    ASSERT_TRUE(uninstaller.exitedWith(0, 30s)) << whatWasSeen(uninstaller);

    for (const fs::path& file : productFiles) {
        EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_FALSE(fs::exists(manifest));
    EXPECT_TRUE(fs::exists(fPrefix / "lib/velto/uninstalled-manifest"));
    // The platform's files and the uninstaller itself stay.
    for (const char* kept :
         {"sbin/authd", "libexec/authd/authtrampoline",
          "libexec/authd/SecurityAgent.app/Contents/MacOS/SecurityAgent", "bin/plutil",
          "bin/SystemPreferences", "lib/velto/Uninstaller.app/Contents/MacOS/UninstallerHelper",
          "share/applications/velto-uninstaller.desktop"}) {
        EXPECT_TRUE(fs::exists(fPrefix / kept)) << kept;
    }
    EXPECT_FALSE(fs::exists("/etc/xdg/autostart/velto-daemon.desktop"));
    EXPECT_TRUE(fs::exists("/etc/xdg/autostart/other.desktop"));
    EXPECT_FALSE(fs::exists(home() / ".config/autostart/velto.desktop"));
    EXPECT_FALSE(fs::exists(home() / ".local/share/Orvane"));
    EXPECT_EQ(fWorld->authdLog().find(admin.password), std::string::npos);
}

} // namespace
