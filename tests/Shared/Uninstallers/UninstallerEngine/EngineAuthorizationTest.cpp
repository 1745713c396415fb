// The uninstall engine as an ordinary user meets it: the real helper tool repairs its copy
// through the real trampoline and authorization service, whose scripted agent cancels the
// password dialog or answers with a user who is no administrator. The bundle lies in a
// folder only root can change, as the helper's rule needs.

#include "AuthorizationWorld.h"
#include "RootOnlyFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kWhere = " file:Shared/Uninstallers/UninstallerEngine function:UninstallerEngine";

void WriteProgram(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0755));
}

class EngineAuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = TestSupport::AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        fWorld = std::make_unique<TestSupport::AuthorizationWorld>();
        if (std::string why = fFolder.make(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        const fs::path app = fs::path(fFolder.path()) / "Uninstaller.app";
        fProbe = app / "Contents/MacOS/Uninstaller";
        fs::create_directories(fProbe.parent_path());
        std::ofstream(app / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>Uninstaller</string>\n"
               "</dict>\n</plist>\n";
        fs::copy_file(ENGINE_PROBE_PATH, fProbe);
        fs::copy_file(TestSupport::AuthorizationWorld::buildPath(
                          "Uninstaller/Uninstaller.app/Contents/MacOS/UninstallerHelper"),
                      app / "Contents/MacOS/UninstallerHelper");
        fWorld->trustTool((app / "Contents/MacOS/UninstallerHelper").string());
        WriteProgram(app / "Contents/Resources/uninstall.ss", "echo 'uninstall.ss ran'\n");
        WriteProgram(app / "Contents/Resources/usr_uninstall.ss",
                     "touch \"$HOME/user-script-ran\"\n");
    }

    fs::path home() const { return fs::path(fWorld->folder()) / "home" / fWorld->user().name; }

    TestSupport::ChildProcess fRun;
    std::unique_ptr<TestSupport::AuthorizationWorld> fWorld;
    TestSupport::RootOnlyFolder fFolder;
    fs::path fProbe;
};

TEST_F(EngineAuthorizationTest, ACancelledOrRefusedPasswordDialogEndsTheUninstallAtTheRequest) {
    const TestSupport::TestUser& user = fWorld->user();
    struct Case {
        std::string answers;
        std::string out;
        std::string record;
    } cases[] = {
        {"cancel", "status 5363\nUninstaller failed with error 5363 (0x000014f3)",
         "Uninstaller error:5363 (14F3) line:353" + kWhere},
        {"submit " + user.name + " " + user.password,
         "status 5362\nUninstaller failed with error 5362 (0x000014f2)",
         "Uninstaller error:5362 (14F2) line:353" + kWhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        fWorld->setAgentAnswers(c.answers);
        std::vector<std::string> argv = TestSupport::AuthorizationWorld::setprivArguments(user);
        argv.push_back(fProbe.string());
        std::map<std::string, std::string> env = fWorld->clientEnvironment();
        env["HOME"] = home().string();
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        TestSupport::ChildProcess probe;
        ASSERT_TRUE(probe.start(argv, env));
        ASSERT_TRUE(probe.exitedWith(0, 60s)) << probe.errorOutput();
        EXPECT_EQ(probe.output(), c.out);
        // The helper-tool client's own lines end without a line break, so a record may
        // follow one on the same line. Only the engine's own records: the forwarding
        // thread's depend on the other bundle processes of the user (other tests' too).
        std::vector<std::string> records;
        std::istringstream lines(probe.errorOutput());
        for (std::string line; std::getline(lines, line);) {
            if (std::size_t at = line.find("Uninstaller error:");
                at != std::string::npos && line.ends_with(" function:UninstallerEngine")) {
                records.push_back(line.substr(at));
            }
        }
        EXPECT_EQ(records, std::vector<std::string>{c.record}) << probe.errorOutput();
        // Nothing ran as the user, and the copy went with its folder.
        EXPECT_FALSE(fs::exists(home() / "user-script-ran"));
        EXPECT_FALSE(fs::exists(home() / ".local/share/Orvane"));
    }
    EXPECT_GE(fWorld->dialogsShown(), 2u);
}

} // namespace
