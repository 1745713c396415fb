// The uninstall helper's self-repair through the real trampoline and authorization
// service with a scripted agent, in the private world of AuthorizationWorld (test users,
// PAM service, set-user-ID trampoline copy) and a root-only folder with the bundle. The
// uninstaller's side runs as the test users, so the trampoline is what gives root.

#include "AuthorizationWorld.h"
#include "DialogHold.h"
#include "RootOnlyFolder.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreCFQ.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Places a copy of the helper in a test user's home, lets it ask for root through the
// authorization dialog, and checks who owns the copy afterwards and what ran. SetUp builds a small
// bundle whose script leaves a marker and prints its user ID. UninstallAs runs the requests in a
// process of the user, where RunOnce performs each one, and brings the results back through a
// pipe. The agent's answers must be set before that process starts. The test that rewrites the
// copy during the dialog starts the self-repair directly instead.
std::string Build(const std::string& below) {
    return std::string(std::getenv("VELTO_BUILD_DIR")) + "/" + below;
}

// LeakSanitizer stops a process's threads with ptrace at exit, which a set-user-ID process
// (the repaired copy, not dumpable) refuses; the tool's processes run without it.
std::string AsanOptionsWithoutLeakCheck() {
    // Appends to the caller's options instead of replacing them: "a=1" becomes
    // "a=1:detect_leaks=0". Coming last, the setting wins over an earlier one of the same name.
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string(options != nullptr ? options : "") + ":detect_leaks=0";
}

// Both statuses start at -1, so a step that was never reached cannot pass for success, which is 0.
struct RunResult {
    OSStatus status = -1;        // the client's
    OSStatus commandStatus = -1; // the command's, when there was a response
    std::string log;
};

class SelfRepair : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = TestSupport::AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        fWorld = std::make_unique<TestSupport::AuthorizationWorld>();
        if (std::string why = fFolder.make(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        fContents = fs::path(fFolder.path()) / "Uninstaller.app/Contents";
        fs::create_directories(fContents / "MacOS");
        fs::create_directories(fContents / "Resources");
        fs::copy_file(Build("Uninstaller/Uninstaller.app/Contents/MacOS/UninstallerHelper"),
                      fContents / "MacOS/UninstallerHelper");
        fWorld->trustTool((fContents / "MacOS/UninstallerHelper").string());
        std::ofstream(fContents / "Resources/uninstall.ss")
            << "#!/bin/sh\ntouch " << Marker() << "\necho \"uninstalled as $(id -u)\"\n";
        fs::permissions(fContents / "Resources/uninstall.ss", fs::perms(0755));
    }

    // Lies in the folder that only root can change, so its presence shows that the script ran as
    // root.
    fs::path Marker() const { return fs::path(fFolder.path()) / "ran-as-root"; }

    // Has to name the same place that RunOnce asks for through the application support folder,
    // "Orvane" and "UninstallerHelper", with HOME set to the user's folder in the world.
    fs::path CopyOf(const TestSupport::TestUser& who) const {
        return fs::path(fWorld->folder()) / "home" / who.name /
               ".local/share/Orvane/UninstallerHelper";
    }

    // Runs `runs` uninstall requests, one authorization for all, as the user; with `tool`,
    // sends them to that file instead of placing the copy.
    std::vector<RunResult> UninstallAs(const TestSupport::TestUser& who, int runs,
                                       const std::string& tool = {}) {
        int pipeFDs[2];
        if (::pipe(pipeFDs) != 0) {
            return {};
        }
        const std::string home = fWorld->folder() + "/home/" + who.name;
        const std::string bundle = fContents.parent_path().string();
        int status = fWorld->runAs(
            who,
            [&] {
                ::close(pipeFDs[0]);
                std::ostringstream out;
                AuthorizationRef auth = nullptr;
                if (MoreUNIXIgnoreSIGPIPE() != 0 ||
                    AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &auth) != 0) {
                    return 3;
                }
                for (int i = 0; i < runs; ++i) {
                    RunResult result = RunOnce(auth, bundle, tool);
                    out << result.status << ' ' << result.commandStatus << ' ' << result.log.size()
                        << ' ' << result.log;
                }
                AuthorizationFree(auth, kAuthorizationFlagDestroyRights);
                const std::string text = out.str();
                return MoreUNIXWrite(pipeFDs[1], text.data(), text.size(), nullptr) == 0 ? 0 : 4;
            },
            {{"HOME", home}, {"ASAN_OPTIONS", AsanOptionsWithoutLeakCheck()}});
        ::close(pipeFDs[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeFDs[0], buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipeFDs[0]);
        EXPECT_EQ(status, 0);
        std::vector<RunResult> results;
        std::istringstream in(text);
        for (RunResult r; in >> r.status >> r.commandStatus;) {
            std::size_t size = 0;
            in >> size;
            in.get();
            r.log.resize(size);
            in.read(r.log.data(), static_cast<std::streamsize>(size));
            results.push_back(r);
        }
        return results;
    }

    // In the user's process: places the copy and sends the request, as the uninstaller does.
    static RunResult RunOnce(AuthorizationRef auth, const std::string& bundlePath,
                             const std::string& toolPath) {
        RunResult result;
        auto bundleURL = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(bundlePath.c_str()),
            static_cast<CFIndex>(bundlePath.size()), true));
        auto bundle = CFRef<CFBundleRef>::adopt(CFBundleCreate(nullptr, bundleURL.get()));
        CFURLRef tool = nullptr;
        result.status =
            toolPath.empty()
                ? MoreSecCopyHelperToolURLFromBundle(bundle.get(), CFSTR("UninstallerHelper"),
                                                     kApplicationSupportFolderType, CFSTR("Orvane"),
                                                     CFSTR("UninstallerHelper"), &tool)
                : CFQError(tool = CFURLCreateFromFileSystemRepresentation(
                               nullptr, reinterpret_cast<const UInt8*>(toolPath.c_str()),
                               static_cast<CFIndex>(toolPath.size()), false));
        if (result.status != noErr) {
            return result;
        }
        const std::string script = bundlePath + "/Contents/Resources/uninstall.ss";
        auto scriptPath = CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, script.c_str(), kCFStringEncodingUTF8));
        const void* keys[] = {CFSTR("CommandPath")};
        const void* values[] = {scriptPath.get()};
        auto request = CFRef<CFDictionaryRef>::adopt(
            CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                               &kCFTypeDictionaryValueCallBacks));
        CFDictionaryRef response = nullptr;
        result.status = MoreSecExecuteRequestInHelperTool(tool, auth, request.get(), &response);
        CFRelease(tool);
        if (response != nullptr) {
            result.commandStatus = MoreSecGetErrorFromResponse(response);
            auto log = static_cast<CFStringRef>(
                CFDictionaryGetValue(response, CFSTR("OrvaneUninstallLog")));
            char buffer[4096] = {};
            if (log != nullptr) {
                CFStringGetCString(log, buffer, sizeof(buffer), kCFStringEncodingUTF8);
            }
            result.log = buffer;
            CFRelease(response);
        }
        return result;
    }

    static std::string ReadFile(const fs::path& path) {
        return TestSupport::AuthorizationWorld::readFile(path.string());
    }

    // Uses lstat, so a symbolic link in place of the copy would be reported as a link. A missing
    // file leaves all fields zero, including the owner, so a check for root as owner needs the
    // mode check beside it.
    static struct stat StatOf(const fs::path& path) {
        struct stat sb {};
        ::lstat(path.c_str(), &sb);
        return sb;
    }

    std::unique_ptr<TestSupport::AuthorizationWorld> fWorld;
    TestSupport::RootOnlyFolder fFolder;
    fs::path fContents;
};

TEST_F(SelfRepair, AnAdministratorRepairsTheCopyOnceAndItIsReusedUntilTheTemplateChanges) {
    fWorld->answerWithAdministrator();
    std::vector<RunResult> runs = UninstallAs(fWorld->admin(), 2);
    ASSERT_EQ(runs.size(), 2u);
    for (const RunResult& run : runs) {
        EXPECT_EQ(run.status, noErr);
        EXPECT_EQ(run.commandStatus, 0) << run.log;
        EXPECT_EQ(run.log, "uninstalled as 0\n");
    }
    // One password for the repair and both requests' right, shared by the authorization;
    // the second request finds the copy repaired and shows nothing.
    EXPECT_EQ(fWorld->dialogsShown(), 1u);
    struct stat copy = StatOf(CopyOf(fWorld->admin()));
    EXPECT_EQ(copy.st_uid, 0u);
    // The whole mode is compared, file type included: a regular file with the set-user-ID bit that
    // anybody may read and execute and nobody may write.
    EXPECT_EQ(copy.st_mode, static_cast<mode_t>(S_IFREG | 04555));
    EXPECT_EQ(ReadFile(CopyOf(fWorld->admin())), ReadFile(fContents / "MacOS/UninstallerHelper"));
    EXPECT_TRUE(fs::exists(Marker()));

    // The template is rebuilt: the next uninstall replaces the copy and repairs it again.
    const fs::path helper = fContents / "MacOS/UninstallerHelper";
    // Only the template's times change, not its bytes, so the modification time alone has to
    // trigger the replacement.
    timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, helper.c_str(), later, 0), 0);
    runs = UninstallAs(fWorld->admin(), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, noErr);
    EXPECT_EQ(runs[0].commandStatus, 0);
    // The count runs on from the first part: one dialog there and one more here, as this call uses
    // a new authorization and a new copy to repair.
    EXPECT_EQ(fWorld->dialogsShown(), 2u);
    struct stat replaced = StatOf(CopyOf(fWorld->admin()));
    // A different inode shows that a new file took the copy's place instead of the old one being
    // rewritten. It carries the template's modification time, which is what lets a later run
    // compare the two.
    EXPECT_NE(replaced.st_ino, copy.st_ino);
    EXPECT_EQ(replaced.st_mtim.tv_sec, 2000000000);
    EXPECT_EQ(replaced.st_mode, static_cast<mode_t>(S_IFREG | 04555));
}

TEST_F(SelfRepair, ACopyRewrittenWhileTheDialogIsShownIsNeitherRepairedNorRunAsRoot) {
    const TestSupport::TestUser& who = fWorld->admin();
    const fs::path copy = CopyOf(who);
    const std::string payload = ReadFile(Build("tests/Platform/Security/authd-test-payload"));
    // The callback truncates and refills the existing file, so its inode, owner and mode stay the
    // same and only the content differs.
    TestSupport::DialogHold hold(
        *fWorld, who, [&] { std::ofstream(copy, std::ios::binary | std::ios::trunc) << payload; });
    // The hold's answer comes first, then the administrator's correct password. The repair
    // therefore has to fail because of the changed file, not because the authorization was
    // refused.
    fWorld->setAgentAnswers(hold.answer() + "\nsubmit " + who.name + " " + who.password);
    // The running copy cannot be written, so a program of the user's places the copy and
    // starts its self-repair itself; the dialog names the copy all the same.
    const std::string bundle = fContents.parent_path().string();
    // Results 100 to 102 mark the step at which this client gave up; otherwise the exit status of
    // the privileged tool is passed on.
    const int exitStatus = fWorld->runAs(
        who,
        [&] {
            AuthorizationRef auth = nullptr;
            CFURLRef tool = nullptr;
            auto bundleURL = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
                nullptr, reinterpret_cast<const UInt8*>(bundle.c_str()),
                static_cast<CFIndex>(bundle.size()), true));
            auto created = CFRef<CFBundleRef>::adopt(CFBundleCreate(nullptr, bundleURL.get()));
            if (MoreUNIXIgnoreSIGPIPE() != 0 ||
                AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &auth) != 0 ||
                MoreSecCopyHelperToolURLFromBundle(created.get(), CFSTR("UninstallerHelper"),
                                                   kApplicationSupportFolderType, CFSTR("Orvane"),
                                                   CFSTR("UninstallerHelper"), &tool) != noErr) {
                return 100;
            }
            CFRelease(tool);
            char* arguments[] = {const_cast<char*>("--self-repair"), nullptr};
            FILE* channel = nullptr;
            if (AuthorizationExecuteWithPrivileges(auth, copy.c_str(), 0, arguments, &channel) !=
                0) {
                return 101;
            }
            pid_t pid = -1;
            // The tool first sends its process ID as raw bytes. It is needed for waitpid below,
            // since AuthorizationExecuteWithPrivileges returns only the channel.
            const bool gotPid = std::fread(&pid, sizeof(pid), 1, channel) == 1;
            ::shutdown(::fileno(channel), SHUT_WR);
            // Shutting down the sending side tells the tool that no input follows, while its
            // output can still be read. Reading to the end comes before the wait, so the tool
            // cannot block on a full channel.
            while (std::fgetc(channel) != EOF) {
            }
            std::fclose(channel);
            int status = 0;
            if (!gotPid || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
                return 102;
            }
            AuthorizationFree(auth, kAuthorizationFlagDestroyRights);
            return WEXITSTATUS(status);
        },
        {{"HOME", fWorld->folder() + "/home/" + who.name},
         {"ASAN_OPTIONS", AsanOptionsWithoutLeakCheck()}});
    EXPECT_EQ(hold.finish(), 0);
    EXPECT_EQ(fWorld->dialogsShown(), 1u);
    // The privileged instance (the copy as it was) finds another file at its place.
    EXPECT_EQ(exitStatus, kHelperToolResultUnknown);
    // The file still belongs to the user, has no set-user-ID bit and holds the payload, so the
    // repair changed nothing about it.
    struct stat after = StatOf(copy);
    EXPECT_EQ(after.st_uid, who.uid);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile(copy), payload);
    EXPECT_FALSE(fs::exists(copy.string() + ".ran-as-0"));
    EXPECT_FALSE(fs::exists(Marker()));
}

// The copy is placed before the dialog appears, so it exists after a cancel too, but as the user's
// own file with plain mode 0755.
TEST_F(SelfRepair, CancellingLeavesTheCopyUnrepairedAndRunsNothing) {
    fWorld->setAgentAnswers("cancel");
    std::vector<RunResult> runs = UninstallAs(fWorld->admin(), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, kHelperToolCanceledErr);
    struct stat copy = StatOf(CopyOf(fWorld->admin()));
    EXPECT_EQ(copy.st_uid, fWorld->admin().uid);
    EXPECT_EQ(copy.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(Marker()));
}

// The user submits their own correct password and is still refused, so the right depends on who
// answers. The client reports this with another code than a cancel.
TEST_F(SelfRepair, AnOrdinaryUserIsDeniedAndNothingRunsAsRoot) {
    fWorld->setAgentAnswers("submit " + fWorld->user().name + " " + fWorld->user().password);
    std::vector<RunResult> runs = UninstallAs(fWorld->user(), 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, kHelperToolDeniedErr);
    EXPECT_EQ(StatOf(CopyOf(fWorld->user())).st_uid, fWorld->user().uid);
    EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(SelfRepair, AFolderSwappedForALinkDuringTheDialogDoesNotTurnTheInstalledHelperSetUserID) {
    // The helper's folder is replaced by a link to the installed bundle's MacOS folder
    // (root's, with a file of the same bytes at the same name) while the dialog shows.
    const TestSupport::TestUser& who = fWorld->user();
    const fs::path folder = CopyOf(who).parent_path();
    const fs::path installed = fContents / "MacOS/UninstallerHelper";
    TestSupport::DialogHold hold(*fWorld, who, [&] {
        fs::rename(folder, folder.parent_path() / "Orvane.real");
        fs::create_directory_symlink(installed.parent_path(), folder);
    });
    fWorld->setAgentAnswers(hold.answer() + "\nsubmit " + fWorld->admin().name + " " +
                            fWorld->admin().password);
    std::vector<RunResult> runs = UninstallAs(who, 1);
    EXPECT_EQ(hold.finish(), 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(fWorld->dialogsShown(), 1u);
    struct stat template_ = StatOf(installed);
    EXPECT_EQ(template_.st_mode, static_cast<mode_t>(S_IFREG | 0755));
    EXPECT_EQ(template_.st_uid, 0u);
    // The repair went where the trampoline had opened the folder, before the dialog.
    struct stat repaired = StatOf(folder.parent_path() / "Orvane.real/UninstallerHelper");
    EXPECT_EQ(repaired.st_mode, static_cast<mode_t>(S_IFREG | 04555));
    EXPECT_EQ(repaired.st_uid, 0u);
}

TEST_F(SelfRepair, ARepairedCopyKeptByTheUserGivesNothingWithoutTheRight) {
    // An administrator's password repairs an ordinary user's copy once, genuinely; the user
    // renames the repaired image out of the folder before any clean-up and keeps it.
    const TestSupport::TestUser& who = fWorld->user();
    fWorld->answerWithAdministrator();
    std::vector<RunResult> runs = UninstallAs(who, 1);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].commandStatus, 0) << runs[0].log;
    const fs::path kept = fs::path(fWorld->folder()) / "home" / who.name / "kept";
    fs::rename(CopyOf(who), kept);
    ASSERT_EQ(StatOf(kept).st_mode, static_cast<mode_t>(S_IFREG | 04555));
    fs::remove(Marker());

    // Later, set-user-ID root still, it runs nothing as root for its holder without the
    // right: it asks for it before anything, and the dialog is cancelled or answered by
    // someone who is no administrator.
    for (const std::string& answer :
         {std::string("cancel"), "submit " + who.name + " " + who.password}) {
        fWorld->setAgentAnswers(answer);
        runs = UninstallAs(who, 1, kept.string());
        ASSERT_EQ(runs.size(), 1u) << answer;
        EXPECT_EQ(runs[0].status, noErr) << answer;
        EXPECT_NE(runs[0].commandStatus, 0) << answer;
        EXPECT_NE(runs[0].log.find("the right to uninstall was not granted"), std::string::npos)
            << runs[0].log;
        EXPECT_FALSE(fs::exists(Marker())) << answer;
    }
    EXPECT_EQ(fWorld->dialogsShown(), 3u);
}

} // namespace
