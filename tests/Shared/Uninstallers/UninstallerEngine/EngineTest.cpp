// The uninstall engine against the real helper tool and a private authorization service.
// The test runs as root in a private mount namespace; the application bundle (with the
// engine's probe as its program, the real helper as its auxiliary executable, and
// recording scripts and pruning tools) lies on a tmpfs there, a folder chain only root can
// change, as the helper's rule needs; the home with the helper's copy lies there too.
// Root's authorization needs no dialog, so no agent appears.

#include "PrivateAuthService.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TemporaryHome.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kApp = "/mnt/velto/Uninstaller.app";
const fs::path kHome = "/mnt/home";
const fs::path kOrvane = kHome / ".local/share/Orvane";
const std::string kWhere = " file:Shared/Uninstallers/UninstallerEngine function:UninstallerEngine";

void WriteProgram(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0755));
}

struct Outcome {
    std::string out;                  // "status <n>" and the log
    std::vector<std::string> records; // the "Uninstaller error" lines
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for the mount namespace and the service";
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !fs::is_directory("/mnt") || ::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0) {
            GTEST_SKIP() << "no private mount namespace with a tmpfs here";
        }
        ASSERT_EQ(fAuthd.start(fTree.tree(), "cancel\n"), "");
        fs::create_directories(kHome);
        const fs::path build = std::getenv("VELTO_BUILD_DIR");
        fs::create_directories(kApp / "Contents/MacOS");
        std::ofstream(kApp / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>Uninstaller</string>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>com.orvane.velto.uninstaller</string>\n"
               "</dict>\n</plist>\n";
        fs::copy_file(ENGINE_PROBE_PATH, kApp / "Contents/MacOS/Uninstaller");
        fs::copy_file(build / "Uninstaller/Uninstaller.app/Contents/MacOS/UninstallerHelper",
                      kApp / "Contents/MacOS/UninstallerHelper");
        WriteProgram(kApp / "Contents/Resources/uninstall.ss", "echo 'uninstall.ss ran'\n");
        WriteProgram(kApp / "Contents/MacOS/PruneMIDI", "echo 'PruneMIDI ran'\n");
        WriteProgram(kApp / "Contents/MacOS/PruneLoginItem", "echo 'PruneLoginItem ran'\n");
        WriteProgram(kApp / "Contents/Resources/usr_uninstall.ss",
                     "echo \"usr_uninstall.ss ran with $# [$*]\"\n");
    }

    Outcome uninstall(bool midi, std::map<std::string, std::string> env = {}) {
        TestSupport::ChildProcess probe;
        std::vector<std::string> argv{(kApp / "Contents/MacOS/Uninstaller").string()};
        if (midi) {
            argv.push_back("midi");
        }
        Outcome outcome;
        env.emplace("HOME", kHome.string());
        if (!probe.start(argv, env) || !probe.exitedWith(0, 120s)) {
            ADD_FAILURE() << "the probe did not run: " << probe.errorOutput();
            return outcome;
        }
        outcome.out = probe.output();
        std::istringstream lines(probe.errorOutput());
        // The engine's own records; the forwarding thread's depend on the other processes
        // of this user (root runs every test), which may end while it examines them.
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Uninstaller error:", 0) == 0 &&
                line.ends_with(" function:UninstallerEngine")) {
                outcome.records.push_back(line);
            }
        }
        return outcome;
    }

    TestSupport::TemporaryHome fTree;
    TestSupport::PrivateAuthService fAuthd;
};

TEST_F(EngineTest, TheRequestNamesThePruningToolsTheBundleHasAndTheUserScriptFollows) {
    const std::string midi = (kApp / "Contents/MacOS/PruneMIDI").string();
    struct Case {
        const char* what;
        bool askForMidi;
        bool bundleHasPruneMidi;
        std::string out;
    } cases[] = {
        {"MIDI asked for, both tools", true, true,
         "status 0\nuninstall.ss ran\nPruneMIDI ran\nPruneLoginItem ran\n"
         "usr_uninstall.ss ran with 1 [" +
             midi + "]\n"},
        {"MIDI not asked for", false, true,
         "status 0\nuninstall.ss ran\nPruneLoginItem ran\nusr_uninstall.ss ran with 0 []\n"},
        {"MIDI asked for, no PruneMIDI", true, false,
         "status 0\nuninstall.ss ran\nPruneLoginItem ran\nusr_uninstall.ss ran with 0 []\n"},
    };
    for (const Case& c : cases) {
        if (!c.bundleHasPruneMidi) {
            fs::remove(kApp / "Contents/MacOS/PruneMIDI");
        }
        Outcome outcome = uninstall(c.askForMidi);
        EXPECT_EQ(outcome.out, c.out) << c.what;
        EXPECT_TRUE(outcome.records.empty()) << c.what << ": " << outcome.records.front();
        // The copy is gone, and with it the folder it was alone in.
        EXPECT_FALSE(fs::exists(kOrvane)) << c.what;
    }
}

TEST_F(EngineTest, WithoutTheUninstallScriptNothingRunsAndTheCopyGoes) {
    fs::remove(kApp / "Contents/Resources/uninstall.ss");
    Outcome outcome = uninstall(true);
    EXPECT_EQ(outcome.out, "status -4960\nUninstaller failed with error -4960 (0xffffeca0)");
    EXPECT_EQ(outcome.records,
              std::vector<std::string>{"Uninstaller error:-4960 (FFFFECA0) line:324" + kWhere});
    EXPECT_FALSE(fs::exists(kOrvane));
}

TEST_F(EngineTest, AFailedCommandSkipsTheUserScript) {
    WriteProgram(kApp / "Contents/Resources/uninstall.ss", "echo 'half done'\nexit 1\n");
    WriteProgram(kApp / "Contents/Resources/usr_uninstall.ss", "touch /mnt/user-script-ran\n");
    Outcome outcome = uninstall(false);
    EXPECT_EQ(outcome.out, "status 1\nUninstaller failed with error 1 (0x00000001)");
    EXPECT_EQ(outcome.records,
              std::vector<std::string>{"Uninstaller error:1 (1) line:367" + kWhere});
    EXPECT_FALSE(fs::exists("/mnt/user-script-ran"));
}

TEST_F(EngineTest, TheLogIsTheToolsWithWhateverTheUserScriptWrites) {
    fs::remove(kApp / "Contents/Resources/usr_uninstall.ss");
    EXPECT_EQ(uninstall(false).out, "status 0\nuninstall.ss ran\nPruneLoginItem ran\n");

    WriteProgram(kApp / "Contents/Resources/usr_uninstall.ss",
                 "echo 'only on stderr' >&2\nexit 4\n");
    EXPECT_EQ(uninstall(false).out,
              "status 0\nuninstall.ss ran\nPruneLoginItem ran\nonly on stderr\n");
}

TEST_F(EngineTest, AnOrvaneFolderWithOtherFilesStays) {
    fs::create_directories(kOrvane);
    std::ofstream(kOrvane / "notes.txt") << "mine\n";
    EXPECT_EQ(uninstall(false).records, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(kOrvane / "notes.txt"));
    EXPECT_FALSE(fs::exists(kOrvane / "UninstallerHelper"));
}

// A home on a volume mounted nosuid cannot hold a set-user-ID copy: the copy goes to the
// user's temporary items instead, and the uninstall goes on.
TEST_F(EngineTest, ANosuidHomeSendsTheCopyToTheTemporaryItems) {
    ASSERT_EQ(::mount("tmpfs", kHome.c_str(), "tmpfs", MS_NOSUID, "mode=0755"), 0);
    const fs::path temporary = "/mnt/tmp";
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms(0700));
    Outcome outcome = uninstall(false, {{"TMPDIR", temporary.string()}});
    EXPECT_EQ(outcome.out,
              "status 0\nuninstall.ss ran\nPruneLoginItem ran\nusr_uninstall.ss ran with 0 []\n");
    EXPECT_EQ(outcome.records,
              std::vector<std::string>{"Uninstaller error:5370 (14FA) line:296" + kWhere});
    EXPECT_FALSE(fs::exists(temporary / "Orvane"));
}

// In a temporary folder everyone shares, another user has made the user's temporary
// items (their name is predictable) first: the uninstall goes on all the same.
TEST_F(EngineTest, TemporaryItemsAnotherUserMadeFirstDoNotStopTheUninstall) {
    ASSERT_EQ(::mount("tmpfs", kHome.c_str(), "tmpfs", MS_NOSUID, "mode=0755"), 0);
    const fs::path shared = "/mnt/shared-tmp";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(01777));
    const fs::path squatted = shared / ("temporary-items-" + std::to_string(::geteuid()));
    fs::create_directory(squatted);
    fs::permissions(squatted, fs::perms(0777));
    ASSERT_EQ(::chown(squatted.c_str(), 4242, 4242), 0);
    Outcome outcome = uninstall(false, {{"TMPDIR", shared.string()}});
    EXPECT_EQ(outcome.out,
              "status 0\nuninstall.ss ran\nPruneLoginItem ran\nusr_uninstall.ss ran with 0 []\n");
    EXPECT_EQ(outcome.records,
              std::vector<std::string>{"Uninstaller error:5370 (14FA) line:296" + kWhere});
    EXPECT_TRUE(fs::is_empty(squatted));
}

} // namespace
