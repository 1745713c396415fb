// The root half of an uninstall as the uninstaller runs it: the installed uninstall.ss and
// pruning tools, run by the real helper tool as root against a private authorization
// service. The product is installed by root into a tmpfs in the test's private mount
// namespace (a folder chain only root can change, as the helper's rule needs); /run and
// /etc/xdg/autostart are empty tmpfs there too, so nothing of the machine is reached.

#include "PrivateAuthService.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TemporaryHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Installs the product below a private prefix, sends the helper tool two uninstall requests in a
// row and compares each log with an exact expected text. SetUp mounts the empty folders before it
// installs, so the files land in the tmpfs and not on the machine. uninstall() packs the script
// and tool paths into a request and reports two results: the client's status as its return value,
// the command's status and log through pointers. Both requests share the authorization made in
// SetUp.
const fs::path kPrefix = "/mnt/velto";
const fs::path kAutostart = "/etc/xdg/autostart";

const std::string kNoMidi = "PruneMIDI: no MIDI device entries to remove (Linux keeps no MIDI "
                            "device database, and the install placed no MIDI description files)";

// Ends each line with a newline, the last one too: {"a", "b"} gives "a\nb\n" and an empty list
// gives an empty text. The compared log must end the same way.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A null string becomes "(none)", so a response without a log shows up as a readable mismatch in
// the test instead of a crash.
std::string Text(CFStringRef string) {
    if (string == nullptr) {
        return "(none)";
    }
    // CFStringGetLength counts UTF-16 units, and one unit needs at most three bytes in UTF-8, so
    // four per unit plus the terminator is enough: 10 units give 41 bytes.
    std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(string)) * 4 + 1);
    CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                       kCFStringEncodingUTF8);
    return buffer.data();
}

// False both when the folder does not exist and when the mount is refused; SetUp turns either into
// a skip. The mount hides what the folder held and deletes nothing.
bool MountEmpty(const fs::path& where) {
    return fs::is_directory(where) && ::mount("tmpfs", where.c_str(), "tmpfs", 0, "mode=0755") == 0;
}

class RootHalfTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for the mount namespace, the install and the service";
        }
        // The order matters: unshare gives this process its own mount table, and marking "/"
        // recursively private keeps later mounts from spreading back to the machine. The chain
        // stops at the first failure, so no tmpfs is mounted unless both steps worked.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !MountEmpty("/mnt") || !MountEmpty("/run") || !MountEmpty(kAutostart)) {
            GTEST_SKIP() << "no private mount namespace with tmpfs mounts here";
        }
        // With SIGPIPE ignored, a write to a channel whose other end has closed returns an error
        // instead of ending the test process.
        ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
        ASSERT_EQ(fAuthd.start(fTree.tree(), "cancel\n"), "");
        ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &fAuth),
                  errAuthorizationSuccess);
        // Both components share one prefix. A failed assertion here leaves SetUp, and GoogleTest
        // then does not run the test body.
        for (const char* component : {"daemon", "uninstaller"}) {
            TestSupport::ChildProcess install;
            ASSERT_TRUE(install.start({CMAKE_COMMAND, "--install", std::getenv("VELTO_BUILD_DIR"),
                                       "--prefix", kPrefix, "--component", component}));
            ASSERT_TRUE(install.exitedWith(0, 120s)) << install.errorOutput();
        }
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when no reference was created yet.
        if (fAuth != nullptr) {
            AuthorizationFree(fAuth, kAuthorizationFlagDestroyRights);
        }
    }

    // Writes commandStatus and log only when the returned status is noErr, so callers have to
    // check that status before they read either.
    OSStatus uninstall(OSStatus* commandStatus, std::string* log) {
        const fs::path app = kPrefix / "lib/velto/Uninstaller.app";
        const std::pair<CFStringRef, fs::path> keys[] = {
            {CFSTR("CommandPath"), app / "Contents/Resources/uninstall.ss"},
            {CFSTR("PruneMIDI"), app / "Contents/MacOS/PruneMIDI"},
            {CFSTR("PruneLoginItem"), app / "Contents/MacOS/PruneLoginItem"},
        };
        // The type callbacks make the dictionary retain its values, so each path string can be
        // released at the end of its loop turn.
        auto request = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto& [key, path] : keys) {
            auto value = CFRef<CFStringRef>::adopt(
                CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8));
            CFDictionarySetValue(request.get(), key, value.get());
        }
        // The helper is started from the build folder; what it is told to run comes from the
        // installed bundle.
        const std::string helper = std::string(std::getenv("VELTO_BUILD_DIR")) +
                                   "/Uninstaller/Uninstaller.app/Contents/MacOS/UninstallerHelper";
        auto url = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(helper.c_str()),
            static_cast<CFIndex>(helper.size()), false));
        CFDictionaryRef response = nullptr;
        OSStatus err =
            MoreSecExecuteRequestInHelperTool(url.get(), fAuth, request.get(), &response);
        if (err == noErr) {
            *commandStatus = MoreSecGetErrorFromResponse(response);
            *log = Text(static_cast<CFStringRef>(
                CFDictionaryGetValue(response, CFSTR("OrvaneUninstallLog"))));
            CFRelease(response);
        }
        return err;
    }

    // Members are destroyed in reverse order, so the service goes before the folder tree it was
    // started with. The reference is freed earlier still, in TearDown.
    TestSupport::TemporaryHome fTree;
    TestSupport::PrivateAuthService fAuthd;
    AuthorizationRef fAuth = nullptr;
};

TEST_F(RootHalfTest, TheHelperRunsTheInstalledScriptAndToolsAndASecondRunFindsNothing) {
    const std::string p = kPrefix.string();
    // Two login items that differ in what they start: the one for the daemon below the prefix has
    // to go, the other has to stay. Each stream is a temporary that closes at the end of its
    // statement, so the files are complete before the uninstall.
    std::ofstream(kAutostart / "velto.desktop")
        << "[Desktop Entry]\nExec=" << p << "/bin/VeltoDaemon\n";
    std::ofstream(kAutostart / "other.desktop") << "[Desktop Entry]\nExec=/usr/bin/true\n";
    // A file that is not the product's, as the platform's plutil is (whichever component
    // installs it).
    std::ofstream(kPrefix / "bin/plutil") << "#!/bin/sh\n";

    OSStatus status = -1;
    std::string log;
    ASSERT_EQ(uninstall(&status, &log), noErr);
    EXPECT_EQ(status, 0) << log;
    // The comparison fixes the order as well: files first, then folders from the inside out, then
    // the output of the two pruning tools. "lib" stays because the uninstaller's bundle is in it,
    // "bin" because of plutil, and the prefix because of both.
    EXPECT_EQ(log, Lines({
                       "Removing the Velto software listed in " + p + "/lib/velto/install-manifest",
                       "systemd is not running here (or this is not root): no units to stop",
                       "Removed " + p + "/bin/VeltoDaemon",
                       "Removed " + p + "/bin/iokit-host",
                       "Removed " + p + "/bin/iokit-sim",
                       "Removed " + p + "/lib/systemd/system/iokit-host.service",
                       "Removed " + p + "/lib/systemd/system/iokit-sim.service",
                       "Removed " + p + "/lib/systemd/system/velto-daemon.service",
                       "Removed the folder " + p + "/lib/systemd/system",
                       "Removed the folder " + p + "/lib/systemd",
                       "Kept the folder " + p + "/lib: it is not empty",
                       "Kept the folder " + p + "/bin: it is not empty",
                       "Kept the folder " + p + ": it is not empty",
                       "Kept the shared settings file /home/Shared/.config/"
                       "com.orvane.usb.velto.driver.plist: it holds the users' settings",
                       "The Velto software is removed",
                       kNoMidi,
                       "PruneLoginItem: removed the login item " +
                           (kAutostart / "velto.desktop").string() + " (it started " + p +
                           "/bin/VeltoDaemon)",
                   }));
    EXPECT_FALSE(fs::exists(kPrefix / "bin/VeltoDaemon"));
    EXPECT_TRUE(fs::exists(kPrefix / "bin/plutil"));
    EXPECT_TRUE(fs::exists(kAutostart / "other.desktop"));
    EXPECT_TRUE(fs::exists(kPrefix / "lib/velto/Uninstaller.app/Contents/Resources/uninstall.ss"));

    // The bundle has survived the first run, so the same request can be sent again. With the
    // manifest gone, finding nothing still counts as success, with status 0.
    ASSERT_EQ(uninstall(&status, &log), noErr);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(log, Lines({"Nothing to remove: there is no install manifest at " + p +
                              "/lib/velto/install-manifest (already uninstalled)",
                          kNoMidi,
                          "PruneLoginItem: no login items of the Velto software in " +
                              kAutostart.string()}));
}

} // namespace
