// Placing and checking the helper tool's copy in a temporary home: fresh copies, reuse of
// a repaired one, replacement, what may lie at the place, the folder rules, and the two
// volume tests on a real nosuid mount and on a folder that ignores ownership.

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include "TemporaryHome.h"

#include <Carbon/FilesTesting.h>
#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks where the helper tool's copy ends up, with which owner and mode, and when an existing
// copy is kept. The fixture builds a small application bundle with a template inside a temporary
// tree and knows the path where the copy should appear. Tests put something at that path or around
// it, ask for the copy, and then look at the file system directly. The result comes back as one
// string, either a path or an error number, so that both compare alike. Cases that mount a volume
// or give up root do so in a child process, which leaves the test process as it was.
CFRef<CFURLRef> FileURL(const fs::path& path, bool folder = false) {
    const std::string text = path.string();
    return CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(text.c_str()), static_cast<CFIndex>(text.size()),
        folder));
}

// Gives an empty string when the URL has no path or the path does not fit the buffer, so a
// comparison with an expected path fails visibly.
std::string PathOf(CFURLRef url) {
    UInt8 path[1024];
    return CFURLGetFileSystemRepresentation(url, true, path, sizeof(path))
               ? std::string(reinterpret_cast<char*>(path))
               : std::string();
}

// Uses lstat, so a link is described itself and not its target. A missing path leaves the struct
// zeroed.
struct stat StatOf(const fs::path& path) {
    struct stat sb {};
    ::lstat(path.c_str(), &sb);
    return sb;
}

// Runs body in a child process (a private mount namespace when asked) and gives its exit
// status: 0 for success, 77 when the machine does not allow what it needs.
int InChild(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal shows as 100 plus its number, for example 111 for SIGSEGV (11), which keeps it
    // apart from the small codes of the bodies and from 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// The order matters: the mounts are made private only after the process has its own namespace.
// Without the private marking, a later mount could spread back to the namespace the child came
// from.
bool EnterPrivateMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class HelperToolPlace : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy is written with MoreUNIXWrite, which needs it.
        ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
        fBundle = fTree.tree() / "Uninstaller.app";
        fs::create_directories(fBundle / "Contents/MacOS");
        fTemplate = fBundle / "Contents/MacOS/UninstallerHelper";
        WriteTemplate("#!/bin/sh\necho template\n");
        // Only the expected place. Nothing is created here, so each test starts without a copy and
        // without the Orvane folder.
        fTool = fTree.home() / ".local/share/Orvane/UninstallerHelper";
        ::setenv("TMPDIR", (fTree.tree() / "tmp").c_str(), 1);
    }
    // Runs after failed and skipped tests as well, so the process-wide TMPDIR does not reach the
    // next one.
    void TearDown() override {
        ::unsetenv("TMPDIR");
        Platform::Carbon::Testing::SimulateFolderIgnoringOwnership(nullptr);
    }

    // The fixed time lets a test write the same content again and have it count as unchanged or as
    // rebuilt, by the time alone.
    void WriteTemplate(const std::string& content, time_t mtime = 1500000000) {
        // The stream is a temporary that closes at the end of this statement. The time is set
        // last, because a later flush would overwrite it with the current time.
        std::ofstream(fTemplate, std::ios::trunc) << content;
        fs::permissions(fTemplate, fs::perms(0755));
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, fTemplate.c_str(), times, 0);
    }

    // On success the caller owns *tool and must release it. The bundle is made anew on each call
    // and released on return.
    OSStatus Place(CFURLRef* tool, OSType folderType = kApplicationSupportFolderType) {
        auto bundleURL = FileURL(fBundle, true);
        auto bundle = CFRef<CFBundleRef>::adopt(CFBundleCreate(nullptr, bundleURL.get()));
        return MoreSecCopyHelperToolURLFromBundle(bundle.get(), CFSTR("UninstallerHelper"),
                                                  folderType, CFSTR("Orvane"),
                                                  CFSTR("UninstallerHelper"), tool);
    }

    // Places the copy and gives its path, or the status as text.
    std::string PlacedPath() {
        CFURLRef tool = nullptr;
        OSStatus err = Place(&tool);
        // An error becomes text such as "error 1" for EPERM, so a test compares one string for
        // both outcomes and a failure message shows the number.
        if (err != noErr) {
            return "error " + std::to_string(err);
        }
        std::string path = PathOf(tool);
        CFRelease(tool);
        return path;
    }

    // What the privileged instance does to the copy.
    void Repair() {
        // The owner is set before the mode because changing the owner of an executable clears its
        // set-user-ID bit. A group of -1 leaves the group as it is.
        ASSERT_EQ(::chown(fTool.c_str(), 0, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(fTool.c_str(), 04555), 0);
    }

    TestSupport::TemporaryHome fTree;
    // This and the two paths below it only name places inside fTree. They hold no resources of
    // their own.
    fs::path fBundle;
    fs::path fTemplate;
    fs::path fTool;
};

// The umask is fixed so that the expected modes do not depend on the environment the tests were
// started from.
TEST_F(HelperToolPlace, AFreshCopyIsTheTemplateLessItsSpecialBits) {
    ::umask(022);
    EXPECT_EQ(PlacedPath(), fTool.string());
    struct stat copy = StatOf(fTool);
    struct stat original = StatOf(fTemplate);
    // The mask 07777 drops the file type and keeps the permission and special bits.
    EXPECT_EQ(copy.st_mode & 07777, 0755u);
    EXPECT_EQ(copy.st_uid, ::getuid());
    EXPECT_EQ(copy.st_size, original.st_size);
    // The copy has to carry the template's time, because the reuse test below tells an old copy
    // from a current one by it.
    EXPECT_EQ(copy.st_mtim.tv_sec, original.st_mtim.tv_sec);
    EXPECT_EQ(StatOf(fTool.parent_path()).st_mode & 07777, 0755u);
}

TEST_F(HelperToolPlace, ARepairedCopyIsReusedUntilTheTemplateChanges) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "repairing the copy needs root";
    }
    ASSERT_EQ(PlacedPath(), fTool.string());
    Repair();
    // The inode number shows whether the file was kept. A copy written anew under another name and
    // moved into place would have a different one, even with equal content.
    const ino_t repaired = StatOf(fTool).st_ino;
    EXPECT_EQ(PlacedPath(), fTool.string());
    EXPECT_EQ(StatOf(fTool).st_ino, repaired);
    EXPECT_EQ(StatOf(fTool).st_mode & 07777, 04555u) << "reused as it is";

    // Content and size are the same as before. Only the time moves, from 1500000000 to 1600000000,
    // and that alone must make the repaired copy out of date.
    WriteTemplate("#!/bin/sh\necho template\n", 1600000000); // rebuilt: another time
    EXPECT_EQ(PlacedPath(), fTool.string());
    EXPECT_EQ(StatOf(fTool).st_mode & 07777, 0755u) << "replaced by a fresh copy";
    EXPECT_EQ(StatOf(fTool).st_mtim.tv_sec, 1600000000);
}

TEST_F(HelperToolPlace, OnlyTheExactRepairedStateLooksOK) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making root-owned copies needs root";
    }
    // Measured against Repair's state, owner 0 with mode 04555. The second row differs in the
    // owner alone, and the third in the owner's write bit alone (04755 against 04555).
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"root-owned, not set-user-ID", 0, 0755},
        {"set-user-ID, owned by a user", 4242, 04555},
        {"root-owned, set-user-ID, writable", 0, 04755},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(PlacedPath(), fTool.string());
        // Owner before mode again, or the set-user-ID bit of the last two rows would be lost.
        ASSERT_EQ(::chown(fTool.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(fTool.c_str(), c.mode), 0);
        EXPECT_EQ(PlacedPath(), fTool.string()) << c.what;
        EXPECT_EQ(StatOf(fTool).st_mode & 07777, 0755u) << c.what << ": replaced";
        // The test runs as root, so a fresh copy belongs to user 0. For the row owned by 4242 this
        // shows that the file was replaced.
        EXPECT_EQ(StatOf(fTool).st_uid, 0u) << c.what;
    }
}

TEST_F(HelperToolPlace, WhatLiesAtThePlaceIsReplacedUnlessItIsAFullFolder) {
    // Makes a folder at the tool's own path, not just its parents.
    fs::create_directories(fTool);
    EXPECT_EQ(PlacedPath(), fTool.string()) << "an empty folder goes";
    EXPECT_TRUE(fs::is_regular_file(fTool));

    fs::remove(fTool);
    fs::path elsewhere = fTree.tree() / "elsewhere";
    fs::create_symlink(elsewhere, fTool);
    EXPECT_EQ(PlacedPath(), fTool.string()) << "a link goes and is not followed";
    // symlink_status does not follow links, so a link left in place would fail here even if it led
    // to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fTool)));
    // The link's target never existed. Had the copy been written through the link, it would have
    // appeared here.
    EXPECT_FALSE(fs::exists(elsewhere));

    fs::remove(fTool);
    fs::create_directories(fTool / "inside");
    // The full folder stops the replacement with ENOTEMPTY, and the next check shows that its
    // content survived.
    EXPECT_EQ(PlacedPath(), "error " + std::to_string(ENOTEMPTY));
    EXPECT_TRUE(fs::is_directory(fTool / "inside"));
}

TEST_F(HelperToolPlace, ASubFolderThatOthersCouldChangeIsRefused) {
    fs::path orvane = fTool.parent_path();
    fs::path elsewhere = fTree.tree() / "elsewhere";
    fs::create_directories(elsewhere);
    // Only the parent is made, because each case creates the Orvane folder itself in the state it
    // needs.
    fs::create_directories(orvane.parent_path());
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a link", [&] { fs::create_directory_symlink(elsewhere, orvane); }},
        {"group-writable",
         [&] {
             fs::create_directory(orvane);
             // Set explicitly, since the umask would take bits away at creation. 0775 carries the
             // group's write bit (0020), and 0757 further down carries the one for others (0002).
             fs::permissions(orvane, fs::perms(0775));
         }},
        {"writable by others",
         [&] {
             fs::create_directory(orvane);
             fs::permissions(orvane, fs::perms(0757));
         }},
        {"another user's",
         [&] {
             fs::create_directory(orvane);
             fs::permissions(orvane, fs::perms(0755));
             if (::chown(orvane.c_str(), 4242, 4242) != 0) {
                 fs::remove(orvane); // not root: leave the case out
             }
         }},
    };
    for (const Case& c : cases) {
        c.make();
        // Asks about the entry itself, so the link case counts as present. The folder is absent
        // only when the last case took it away again for want of root.
        if (!fs::exists(fs::symlink_status(orvane))) {
            continue;
        }
        EXPECT_EQ(PlacedPath(), "error " + std::to_string(EPERM)) << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(fTool))) << c.what;
        // Matters most for the link case, where a copy placed through the link would land in this
        // folder.
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
        // Works because the refused call left the folder empty, and for a link it removes the link
        // and not its target. The next case could not create its own otherwise.
        fs::remove(orvane);
    }
}

TEST_F(HelperToolPlace, ANosuidVolumeIsUnsuitableAndKeepsNothing) {
    fs::path support = fTree.home() / ".local/share";
    // The mount point has to exist before the child mounts over it.
    fs::create_directories(support);
    // The child reports by number, since a failed expectation inside it would be lost to the
    // parent's test result. 1 to 3 name the step that went wrong.
    int status = InChild([&] {
        if (!EnterPrivateMountNamespace() ||
            ::mount("tmpfs", support.c_str(), "tmpfs", MS_NOSUID, "mode=0700") != 0) {
            return 77;
        }
        CFURLRef tool = nullptr;
        OSStatus err = Place(&tool);
        // Both halves matter: the error tells the caller to try another folder, and the null
        // reference means there is nothing to release.
        if (err != kHelperToolFolderUnsuitableErr || tool != nullptr) {
            return 1;
        }
        if (!fs::is_empty(support)) {
            return 2; // the ownership test's file went again, and nothing else was made
        }
        // The temporary items are on another volume: the fall-back works.
        err = Place(&tool, kTemporaryFolderType);
        if (err != noErr) {
            return 3;
        }
        CFRelease(tool);
        return 0;
    });
    if (status == 77) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(status, 0);
}

TEST_F(HelperToolPlace, AVolumeThatIgnoresOwnershipIsUnsuitable) {
    // The machine cannot mount such a volume (no vfat): the File Manager's test hook makes
    // the folder report group 99 and keep its files' groups.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "chown to group 20 succeeds only for root, which the case needs";
    }
    fs::path support = fTree.home() / ".local/share";
    fs::create_directories(support);
    Platform::Carbon::Testing::SimulateFolderIgnoringOwnership(support.c_str());
    // The error has to come before anything lasting is made: the next check wants neither a trial
    // file nor an Orvane folder left behind.
    EXPECT_EQ(PlacedPath(), "error " + std::to_string(kHelperToolFolderUnsuitableErr));
    EXPECT_TRUE(fs::is_empty(support));
}

TEST_F(HelperToolPlace, AnOwnershipChangeRefusedWithEPERMCountsAsHonoured) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the case needs a second user";
    }
    // An ordinary user, not in group 20, on the same simulated volume.
    constexpr uid_t kUser = 4242;
    fs::path folder = fTree.tree() / "user-folder";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    // The child will run as user 4242 and has to pass through the tree's top folder to reach its
    // own.
    ASSERT_EQ(::chmod(fTree.tree().c_str(), 0755), 0);
    Platform::Carbon::Testing::SimulateFolderIgnoringOwnership(folder.c_str());
    int status = InChild([&] {
        gid_t none[1] = {kUser};
        // The supplementary groups go first, then the group, then the user, because each of the
        // first two steps needs the privilege that the last one gives up. The list of one leaves
        // the user outside group 20.
        if (::setgroups(1, none) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0) {
            return 77;
        }
        FSRef ref;
        // This FSRef carries its path as text in the field, so the folder can be named directly
        // instead of being looked up.
        std::strcpy(ref.hidden, folder.c_str());
        Boolean ignoring = true;
        OSStatus err = MoreSecIsFolderIgnoringOwnership(&ref, &ignoring);
        if (err != noErr) {
            return 10;
        }
        // 1 means the folder was reported as ignoring ownership, 2 that the answer was right but a
        // file was left behind.
        return ignoring ? 1 : (fs::is_empty(folder) ? 0 : 2);
    });
    EXPECT_EQ(status, 0);
}

TEST_F(HelperToolPlace, AnOrdinaryFolderHonoursOwnershipAndSetUID) {
    FSRef ref;
    ASSERT_EQ(FSFindFolder(kUserDomain, kApplicationSupportFolderType, kCreateFolder, &ref), noErr);
    // Both flags start as true, so the expected false must have been written by the calls.
    Boolean ignoringOwnership = true;
    Boolean ignoringSetUID = true;
    EXPECT_EQ(MoreSecIsFolderIgnoringOwnership(&ref, &ignoringOwnership), noErr);
    EXPECT_FALSE(ignoringOwnership);
    EXPECT_EQ(MoreSecIsFolderIgnoringSetUID(&ref, &ignoringSetUID), noErr);
    EXPECT_EQ(ignoringSetUID, false) << "the test tree's volume allows set-user-ID";
    // Neither check may leave a trial file in the folder it examined.
    EXPECT_TRUE(fs::is_empty(fTree.home() / ".local/share"));
}

TEST_F(HelperToolPlace, TheSearchFindsARepairedCopyInAnyDomainFirst) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a repaired copy is root's";
    }
    fs::path local = fTree.platformRoot() / "usr/local/share/Orvane/UninstallerHelper";
    fs::create_directories(local.parent_path());
    fs::permissions(local.parent_path(), fs::perms(0755));
    fs::copy_file(fTemplate, local);
    // The handmade copy must match the template in content, size and time and have mode 04555. Its
    // owner is already root, because root created it. The time is taken from the template with its
    // nanoseconds.
    struct stat original = StatOf(fTemplate);
    timespec times[2] = {original.st_mtim, original.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), times, 0), 0);
    ASSERT_EQ(::chmod(local.c_str(), 04555), 0);

    auto templateURL = FileURL(fTemplate);
    CFURLRef tool = nullptr;
    ASSERT_EQ(MoreSecCopyHelperToolURLAndCheck(templateURL.get(), kApplicationSupportFolderType,
                                               CFSTR("Orvane"), CFSTR("UninstallerHelper"), &tool),
              noErr);
    EXPECT_EQ(PathOf(tool), local.string());
    CFRelease(tool);
    // Cleared after the release so that the old reference cannot be mistaken for a new result. The
    // last check of this test relies on it as well.
    tool = nullptr;
    EXPECT_FALSE(fs::exists(fTool.parent_path())) << "nothing made in the user's domain";

    // None anywhere: a fresh one in the user's domain; a missing template is ENOENT.
    fs::remove(local);
    ASSERT_EQ(MoreSecCopyHelperToolURLAndCheck(templateURL.get(), kApplicationSupportFolderType,
                                               CFSTR("Orvane"), CFSTR("UninstallerHelper"), &tool),
              noErr);
    EXPECT_EQ(PathOf(tool), fTool.string());
    CFRelease(tool);
    tool = nullptr;
    auto missing = FileURL(fTree.tree() / "missing");
    EXPECT_EQ(MoreSecCopyHelperToolURLAndCheck(missing.get(), kApplicationSupportFolderType,
                                               CFSTR("Orvane"), CFSTR("UninstallerHelper"), &tool),
              ENOENT);
    EXPECT_EQ(tool, nullptr);
}

} // namespace
