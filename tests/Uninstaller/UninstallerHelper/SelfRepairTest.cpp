// The uninstall helper's self-repair through the real trampoline and authorization
// service with a scripted agent. Everything lives in the test's private mount namespace:
// a copy of /etc bound over /etc with the test's users (an administrator in a test-only
// administrators' group, an ordinary user), a tmpfs on /mnt with the bundle, the homes and
// a root-owned set-user-ID copy of the trampoline. The uninstaller's side runs as those
// users, so the trampoline is what gives root.

#include "PrivateAuthService.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include "TemporaryHome.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kMount = "/mnt";
constexpr gid_t kAdminsGroup = 4300;
constexpr uid_t kAdmin = 4301;
constexpr uid_t kUser = 4302;
const char* const kAdminPassword = "Admin-Pass-1";
const char* const kUserPassword = "User-Pass-1";

std::string Build(const std::string& below) {
    return std::string(std::getenv("VELTO_BUILD_DIR")) + "/" + below;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct RunResult {
    OSStatus status = -1;        // the client's
    OSStatus commandStatus = -1; // the command's, when there was a response
    std::string log;
};

class SelfRepair : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for users, mounts and the set-user-ID trampoline";
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            !fs::is_directory(kMount) ||
            ::mount("tmpfs", kMount.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            GTEST_SKIP() << "no private mount namespace with a tmpfs here";
        }
        ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
        MakeUsers();
        MakeBundle();
        MakeTrampoline();
        fs::path service = kMount / "authd";
        fs::create_directories(service / "pam");
        std::ofstream(service / "pam/velto-test") << "auth required pam_unix.so\n"
                                                     "account required pam_unix.so\n";
        std::ofstream(service / "rules.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>rights</key><dict>"
            << Rule("system.privilege.admin") << Rule("com.orvane.usb.velto.uninstall")
            << "</dict></dict></plist>\n";
        // The socket's folder must be reachable for the users.
        ASSERT_EQ(fAuthd.start(service, "cancel\n",
                               {"--rules", (service / "rules.plist").string(), "--pam-service",
                                "velto-test", "--pam-dir", (service / "pam").string()}),
                  "");
        ::setenv("AUTHD_TRAMPOLINE", (kMount / "trampoline/authtrampoline").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("AUTHD_TRAMPOLINE"); }

    static std::string Rule(const char* right) {
        return std::string("<key>") + right +
               "</key><dict><key>class</key><string>user</string><key>group</key>"
               "<string>veltoadmins</string><key>shared</key><true/><key>timeout</key>"
               "<integer>300</integer></dict>";
    }

    void MakeUsers() {
        ASSERT_TRUE(Shell("cp -a /etc/. /mnt/etc && mount --bind /mnt/etc /etc"));
        ASSERT_TRUE(Shell("groupadd -g 4300 veltoadmins && "
                          "useradd -M -u 4301 -G veltoadmins -d /mnt/home/veltoadmin veltoadmin && "
                          "useradd -M -u 4302 -d /mnt/home/veltouser veltouser"));
        ASSERT_TRUE(Shell(std::string("printf 'veltoadmin:%s\\nveltouser:%s\\n' ") +
                          kAdminPassword + " " + kUserPassword + " | chpasswd"));
        for (auto [name, uid] : {std::pair{"veltoadmin", kAdmin}, std::pair{"veltouser", kUser}}) {
            fs::path home = kMount / "home" / name;
            fs::create_directories(home);
            ASSERT_EQ(::chown(home.c_str(), uid, uid), 0);
            fs::permissions(home, fs::perms(0700));
        }
    }

    void MakeBundle() {
        fs::path contents = kMount / "velto/Uninstaller.app/Contents";
        fs::create_directories(contents / "MacOS");
        fs::create_directories(contents / "Resources");
        fs::copy_file(Build("Uninstaller/UninstallerHelper/UninstallerHelper"),
                      contents / "MacOS/UninstallerHelper");
        std::ofstream(contents / "Resources/uninstall.ss")
            << "#!/bin/sh\ntouch /mnt/ran-as-$(id -u)\necho \"uninstalled as $(id -u)\"\n";
        fs::permissions(contents / "Resources/uninstall.ss", fs::perms(0755));
    }

    void MakeTrampoline() {
        fs::path folder = kMount / "trampoline";
        fs::create_directories(folder);
        fs::copy_file(Build("Platform/Security/authtrampoline/authtrampoline"),
                      folder / "authtrampoline");
        ASSERT_EQ(::chmod((folder / "authtrampoline").c_str(), 04755), 0);
    }

    fs::path CopyOf(const char* user) const {
        return kMount / "home" / user / ".local/share/Orvane/UninstallerHelper";
    }

    // Runs `runs` uninstall requests, one authorization for all, as the user (a child
    // process that drops to that user first).
    std::vector<RunResult> UninstallAs(const char* user, uid_t uid, int runs) {
        int pipeFDs[2];
        if (::pipe(pipeFDs) != 0) {
            return {};
        }
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeFDs[0]);
            if (::initgroups(user, uid) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0) {
                ::_exit(2);
            }
            ::setenv("HOME", (kMount / "home" / user).c_str(), 1);
            // A graphical session to ask in; the scripted agent answers instead of a window.
            ::setenv("DISPLAY", ":97", 1);
            std::ostringstream out;
            AuthorizationRef auth = nullptr;
            if (AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &auth) != 0) {
                ::_exit(3);
            }
            for (int i = 0; i < runs; ++i) {
                RunResult result = RunOnce(auth);
                out << result.status << ' ' << result.commandStatus << ' ' << result.log.size()
                    << ' ' << result.log;
            }
            AuthorizationFree(auth, kAuthorizationFlagDestroyRights);
            const std::string text = out.str();
            (void)MoreUNIXWrite(pipeFDs[1], text.data(), text.size(), nullptr);
            ::_exit(0);
        }
        ::close(pipeFDs[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeFDs[0], buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipeFDs[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
    static RunResult RunOnce(AuthorizationRef auth) {
        RunResult result;
        auto bundleURL = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>("/mnt/velto/Uninstaller.app"), 26, true));
        auto bundle = CFRef<CFBundleRef>::adopt(CFBundleCreate(nullptr, bundleURL.get()));
        CFURLRef tool = nullptr;
        result.status = MoreSecCopyHelperToolURLFromBundle(
            bundle.get(), CFSTR("UninstallerHelper"), kApplicationSupportFolderType,
            CFSTR("Orvane"), CFSTR("UninstallerHelper"), &tool);
        if (result.status != noErr) {
            return result;
        }
        const void* keys[] = {CFSTR("CommandPath")};
        const void* values[] = {CFSTR("/mnt/velto/Uninstaller.app/Contents/Resources/uninstall.ss")};
        auto request = CFRef<CFDictionaryRef>::adopt(CFDictionaryCreate(
            nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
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

    static struct stat StatOf(const fs::path& path) {
        struct stat sb {};
        ::lstat(path.c_str(), &sb);
        return sb;
    }

    TestSupport::TemporaryHome fTree;
    TestSupport::PrivateAuthService fAuthd;
};

TEST_F(SelfRepair, AnAdministratorRepairsTheCopyOnceAndItIsReusedUntilTheTemplateChanges) {
    fAuthd.setAgentScript(std::string("submit veltoadmin ") + kAdminPassword + "\n");
    std::vector<RunResult> runs = UninstallAs("veltoadmin", kAdmin, 2);
    ASSERT_EQ(runs.size(), 2u);
    for (const RunResult& run : runs) {
        EXPECT_EQ(run.status, noErr);
        EXPECT_EQ(run.commandStatus, 0) << run.log;
        EXPECT_EQ(run.log, "uninstalled as 0\n");
    }
    // One password for the repair and both requests' right: shared by the authorization.
    EXPECT_EQ(fAuthd.dialogs(), 1);
    struct stat copy = StatOf(CopyOf("veltoadmin"));
    EXPECT_EQ(copy.st_uid, 0u);
    EXPECT_EQ(copy.st_mode, static_cast<mode_t>(S_IFREG | 04555));
    EXPECT_TRUE(fs::exists(kMount / "ran-as-0"));

    // The template is rebuilt: the next uninstall replaces the copy and repairs it again.
    const fs::path helper = kMount / "velto/Uninstaller.app/Contents/MacOS/UninstallerHelper";
    timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, helper.c_str(), later, 0), 0);
    runs = UninstallAs("veltoadmin", kAdmin, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, noErr);
    EXPECT_EQ(runs[0].commandStatus, 0);
    EXPECT_EQ(fAuthd.dialogs(), 2);
    struct stat replaced = StatOf(CopyOf("veltoadmin"));
    EXPECT_NE(replaced.st_ino, copy.st_ino);
    EXPECT_EQ(replaced.st_mtim.tv_sec, 2000000000);
    EXPECT_EQ(replaced.st_mode, static_cast<mode_t>(S_IFREG | 04555));
}

TEST_F(SelfRepair, CancellingLeavesTheCopyUnrepairedAndRunsNothing) {
    fAuthd.setAgentScript("cancel\n");
    std::vector<RunResult> runs = UninstallAs("veltoadmin", kAdmin, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, kHelperToolCanceledErr);
    struct stat copy = StatOf(CopyOf("veltoadmin"));
    EXPECT_EQ(copy.st_uid, kAdmin);
    EXPECT_EQ(copy.st_mode & 07777, 0755u);
    EXPECT_FALSE(fs::exists(kMount / "ran-as-0"));
}

TEST_F(SelfRepair, AnOrdinaryUserIsDeniedAndNothingRunsAsRoot) {
    fAuthd.setAgentScript(std::string("submit veltouser ") + kUserPassword + "\n");
    std::vector<RunResult> runs = UninstallAs("veltouser", kUser, 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].status, kHelperToolDeniedErr);
    EXPECT_EQ(StatOf(CopyOf("veltouser")).st_uid, kUser);
    EXPECT_FALSE(fs::exists(kMount / "ran-as-0"));
}

} // namespace
