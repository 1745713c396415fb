// The uninstall helper, started by the client as root against a private authorization
// service, with test bundles in a folder that only root can change (as the helper's rule
// requires), all in the test's private mount namespace.

#include "AuthorizationWorld.h"
#include "RootOnlyFolder.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// These tests fill a bundle with small shell scripts that report how they were run, send the
// helper a request naming some of them, and compare the status and log text that come back. SetUp
// puts the authorization service's variables into the environment before it creates the
// authorization that every request uses. The uninstall script also leaves a file named "ran"
// beside the bundle, which shows a run even when the log does not. Two results stay apart
// throughout: whether the request reached the helper at all, and what the helper says about the
// command.
std::string HelperPath() {
    return std::string(std::getenv("VELTO_BUILD_DIR")) +
           "/Uninstaller/Uninstaller.app/Contents/MacOS/UninstallerHelper";
}

// A missing string becomes "(none)", so a response without a log fails a comparison with readable
// text instead of crashing.
std::string Text(CFStringRef string) {
    if (string == nullptr) {
        return "(none)";
    }
    // The length counts UTF-16 units, and one unit needs at most three bytes in UTF-8. Four per
    // unit plus the terminator is therefore enough: 10 units get 41 bytes.
    std::vector<char> buffer(static_cast<std::size_t>(CFStringGetLength(string)) * 4 + 1);
    CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                       kCFStringEncodingUTF8);
    return buffer.data();
}

class UninstallerHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = TestSupport::AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        fWorld = std::make_unique<TestSupport::AuthorizationWorld>();
        if (std::string why = fFolder.make(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        // MakeBundle writes this path into the script's text, so it has to be set before the
        // bundle is made below.
        sFolder = fFolder.path();
        // The client is root here: its authorization needs no dialog.
        for (const auto& [name, value] : fWorld->clientEnvironment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // Without this, writing to a helper that has already exited would kill the test program
        // instead of returning an error.
        ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
        ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &fAuth),
                  errAuthorizationSuccess);
        fBundle = MakeBundle(sFolder / "velto");
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when no authorization exists yet.
        // The member fWorld is still alive here, so the service outlasts the authorization made
        // from it.
        if (fAuth != nullptr) {
            AuthorizationFree(fAuth, kAuthorizationFlagDestroyRights);
        }
    }

    // The root-only folder, for the scripts written into the bundles.
    static inline fs::path sFolder;

    // Replaces a program that is already there, which lets a test swap the script inside a
    // finished bundle. The mode leaves out group and world writing, since the helper refuses a
    // script that has either.
    static void WriteProgram(const fs::path& path, const std::string& body) {
        fs::create_directories(path.parent_path());
        // The stream is a temporary and closes at the end of this statement; the kernel would
        // refuse to execute a file still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms(0755));
    }

    static fs::path MakeBundle(const fs::path& folder) {
        fs::path bundle = folder / "Uninstaller.app";
        // Each line of output covers one thing the script could inherit from its caller: identity,
        // standard input, open descriptors, environment. PWD is left out because the shell may set
        // it itself, and sorting gives the variables a fixed order.
        WriteProgram(bundle / "Contents/Resources/uninstall.ss",
                     "touch " + (sFolder / "ran").string() +
                         "\n"
                         "echo \"ids $(id -u) $(id -ru) $(id -g) $(id -rg) groups $(id -G)\"\n"
                         "echo \"stdin $(readlink /proc/self/fd/0)\"\n"
                         "echo \"fds $(ls /proc/self/fd | tr '\\n' ' ')\"\n"
                         "echo \"env $(env | grep -v '^PWD=' | sort | tr '\\n' ' ')\"\n"
                         "echo 'on stderr' >&2\n");
        WriteProgram(bundle / "Contents/MacOS/PruneMIDI", "echo 'PruneMIDI ran'\n");
        WriteProgram(bundle / "Contents/MacOS/PruneLoginItem", "echo 'PruneLoginItem ran'\n");
        return bundle;
    }

    // Runs the request with the given keys; *log receives "OrvaneUninstallLog".
    OSStatus Uninstall(const std::vector<std::pair<CFStringRef, std::string>>& keys,
                       OSStatus* commandStatus, std::string* log) {
        auto request = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        for (const auto& [key, value] : keys) {
            auto string = CFRef<CFStringRef>::adopt(
                CFStringCreateWithCString(nullptr, value.c_str(), kCFStringEncodingUTF8));
            // The dictionary's callbacks retain the value, so it outlives the local reference
            // released at the end of each round.
            CFDictionarySetValue(request.get(), key, string.get());
        }
        const std::string path = HelperPath();
        auto url = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
            static_cast<CFIndex>(path.size()), false));
        CFDictionaryRef response = nullptr;
        OSStatus err =
            MoreSecExecuteRequestInHelperTool(url.get(), fAuth, request.get(), &response);
        if (err == noErr) {
            *commandStatus = MoreSecGetErrorFromResponse(response);
            *log = Text(static_cast<CFStringRef>(
                CFDictionaryGetValue(response, CFSTR("OrvaneUninstallLog"))));
            // The log is borrowed from the response, so it is copied into *log before this
            // release.
            CFRelease(response);
        }
        return err;
    }

    // The position matters to tests that erase an entry by index: 1 is PruneMIDI. The request is a
    // dictionary and carries no order, so the order seen in the log is the helper's own.
    std::vector<std::pair<CFStringRef, std::string>> AllKeys() const {
        return {{CFSTR("CommandPath"), (fBundle / "Contents/Resources/uninstall.ss").string()},
                {CFSTR("PruneMIDI"), (fBundle / "Contents/MacOS/PruneMIDI").string()},
                {CFSTR("PruneLoginItem"), (fBundle / "Contents/MacOS/PruneLoginItem").string()}};
    }

    std::unique_ptr<TestSupport::AuthorizationWorld> fWorld;
    TestSupport::RootOnlyFolder fFolder;
    AuthorizationRef fAuth = nullptr;
    fs::path fBundle;
};

TEST_F(UninstallerHelper, RunsTheScriptAndThePruningToolsWhollyAsRootInOrder) {
    // Starts at -1 so that a status never filled in cannot pass for success.
    OSStatus status = -1;
    std::string log;
    ASSERT_EQ(Uninstall(AllKeys(), &status, &log), noErr);
    EXPECT_EQ(status, 0) << log;
    // Descriptor 3 is the folder that ls itself has open, so "0 1 2 3" means nothing beyond the
    // standard three was inherited. The stderr line shows that both streams land in the same log.
    EXPECT_EQ(log, "ids 0 0 0 0 groups 0\n"
                   "stdin /dev/null\n"
                   "fds 0 1 2 3 \n"
                   "env LANG=C.UTF-8 "
                   "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \n"
                   "on stderr\n"
                   "PruneMIDI ran\n"
                   "PruneLoginItem ran\n");
}

TEST_F(UninstallerHelper, RunsOnlyTheToolsTheRequestNames) {
    OSStatus status = -1;
    std::string log;
    auto keys = AllKeys();
    keys.erase(keys.begin() + 1); // no PruneMIDI
    ASSERT_EQ(Uninstall(keys, &status, &log), noErr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log.find("PruneMIDI"), std::string::npos);
    EXPECT_TRUE(log.ends_with("PruneLoginItem ran\n")) << log;
}

TEST_F(UninstallerHelper, AFailingStepFailsTheCommandButTheOthersStillRun) {
    // The script's exit code becomes the command's status, 3 here, although both tools after it
    // succeed. The helper's own message stands between the output of the failed step and that of
    // the next.
    WriteProgram(fBundle / "Contents/Resources/uninstall.ss", "echo 'half done'\nexit 3\n");
    OSStatus status = -1;
    std::string log;
    ASSERT_EQ(Uninstall(AllKeys(), &status, &log), noErr);
    EXPECT_EQ(status, 3);
    const std::string script = (fBundle / "Contents/Resources/uninstall.ss").string();
    EXPECT_EQ(log, "half done\nUninstallerHelper: " + script +
                       " exited with status 3\nPruneMIDI ran\nPruneLoginItem ran\n");
}

TEST_F(UninstallerHelper, RefusesToRunAnythingOutsideOneRootOwnedBundle) {
    const fs::path script = fBundle / "Contents/Resources/uninstall.ss";
    // Made once and kept: the loop below rebuilds just the bundle under "velto".
    const fs::path other = MakeBundle(sFolder / "other");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::pair<CFStringRef, std::string>> keys;
    } cases[] = {
        {"a root-owned shell", [] {}, {{CFSTR("CommandPath"), "/bin/sh"}}},
        {"a link to a shell at the script's place",
         [&] {
             fs::remove(script);
             fs::create_symlink("/bin/sh", script);
         },
         {{CFSTR("CommandPath"), script.string()}}},
        {"a script with a second link",
         [&] { fs::create_hard_link(script, sFolder / "kept-elsewhere"); },
         {{CFSTR("CommandPath"), script.string()}}},
        {"a group-writable script",
         [&] { fs::permissions(script, fs::perms(0775)); },
         {{CFSTR("CommandPath"), script.string()}}},
        {"a folder others may write",
         [&] { fs::permissions(fBundle / "Contents", fs::perms(0757)); },
         {{CFSTR("CommandPath"), script.string()}}},
        {"a script owned by a user",
         [&] { ASSERT_EQ(::chown(script.c_str(), 4242, 4242), 0); },
         {{CFSTR("CommandPath"), script.string()}}},
        {"a pruning tool of another bundle",
         [] {},
         {{CFSTR("CommandPath"), script.string()},
          {CFSTR("PruneMIDI"), (other / "Contents/MacOS/PruneMIDI").string()}}},
        {"a pruning tool under another name",
         [] {},
         {{CFSTR("CommandPath"), script.string()},
          {CFSTR("PruneLoginItem"), (fBundle / "Contents/MacOS/PruneMIDI").string()}}},
    };
    // Each round starts from a fresh bundle, so the one fault that arrange adds is the sole reason
    // for a refusal. Removing a tree deletes a symbolic link itself, not the shell it points to.
    for (Case& c : cases) {
        fs::remove_all(fBundle);
        fs::remove(sFolder / "kept-elsewhere");
        fs::remove(sFolder / "ran");
        MakeBundle(sFolder / "velto");
        c.arrange();
        OSStatus status = -1;
        std::string log;
        // A refusal is still a proper answer: the exchange succeeds and EPERM arrives as the
        // command's status.
        ASSERT_EQ(Uninstall(c.keys, &status, &log), noErr) << c.what;
        EXPECT_EQ(status, EPERM) << c.what;
        EXPECT_EQ(log.rfind("UninstallerHelper: refusing to run ", 0), 0u) << c.what << ": " << log;
        // In the two pruning tool cases the script itself is acceptable, yet it must not have run
        // either. All paths have to be checked before the first program starts.
        EXPECT_FALSE(fs::exists(sFolder / "ran")) << c.what << ": nothing ran";
        EXPECT_EQ(log.find("ran\n"), std::string::npos) << c.what;
    }
}

TEST_F(UninstallerHelper, ARequestWithoutAScriptRunsNothing) {
    OSStatus status = -1;
    std::string log;
    ASSERT_EQ(Uninstall({{CFSTR("PruneMIDI"), (fBundle / "Contents/MacOS/PruneMIDI").string()}},
                        &status, &log),
              noErr);
    // A good pruning tool does not make up for the missing script, and EINVAL keeps an incomplete
    // request apart from a refused path, which gives EPERM.
    EXPECT_EQ(status, EINVAL);
    EXPECT_EQ(log, "UninstallerHelper: the request names no usable uninstall script\n");
}

} // namespace
