/*
 * Checks how FSFindFolder turns a domain and a folder type into a directory: where it lies, when
 * it is made and with which rights, and which error comes back otherwise. Expected paths are built
 * from a temporary home and platform root, with TMPDIR pointed into the same tree. Many tests go
 * through a helper that returns either the path or the error as text, so one comparison covers
 * both. Some tests change the umask or the effective user, and undo that before they check
 * results, or do it in a forked child. Steps that need a second owner run as root only. The last
 * test takes FSRefMakePath by itself.
 */
#include <Carbon/Carbon.h>

#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class Folders : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the path is chosen here; the folder isn't made, so the look-up with kCreateFolder
        // has to cope with its absence.
        fTmpDir = fTree.tree() / "tmp";
        ::setenv("TMPDIR", fTmpDir.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // The path the lookup gives, or the error as text so a failure shows it.
    std::string Find(FSVolumeRefNum domain, OSType type, Boolean create) {
        FSRef ref;
        OSErr err = FSFindFolder(domain, type, create, &ref);
        if (err != noErr) {
            return "error " + std::to_string(err);
        }
        // The two calls fail with different prefixes, so a mismatch shows whether the look-up or
        // the conversion to a path went wrong.
        UInt8 path[1024];
        OSStatus made = FSRefMakePath(&ref, path, sizeof(path));
        return made == noErr ? std::string(reinterpret_cast<char*>(path))
                             : "path error " + std::to_string(made);
    }

    // Uses lstat, so for a link this is the link's own mode. The mask drops the file type: 041777
    // becomes 01777. A path that can't be read gives 0, which matches none of the modes the tests
    // expect.
    static mode_t ModeOf(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    TestSupport::TemporaryHome fTree;
    fs::path fTmpDir;
};

TEST_F(Folders, EachDomainAndTypeLiesWhereALinuxUserLooks) {
    const fs::path home = fTree.home();
    const fs::path root = fTree.platformRoot();
    struct Case {
        FSVolumeRefNum domain;
        OSType type;
        fs::path expected;
    } cases[] = {
        {kUserDomain, kDomainTopLevelFolderType, home},
        {kUserDomain, kPreferencesFolderType, home / ".config"},
        {kUserDomain, kApplicationSupportFolderType, home / ".local/share"},
        {kUserDomain, kTemporaryFolderType, fTmpDir},
        {kOnAppropriateDisk, kSharedUserDataFolderType, root / "home/Shared"},
        {kLocalDomain, kSharedUserDataFolderType, root / "home/Shared"},
        {kLocalDomain, kDomainTopLevelFolderType, root / "usr/local"},
        {kLocalDomain, kPreferencesFolderType, root / "usr/local/etc"},
        {kLocalDomain, kApplicationSupportFolderType, root / "usr/local/share"},
        {kLocalDomain, kTemporaryFolderType, root / "var/tmp"},
        {kSystemDomain, kPreferencesFolderType, root / "etc"},
        {kSystemDomain, kApplicationSupportFolderType, root / "usr/share"},
        {kUserDomain, kPreferencePanesFolderType, home / ".local/share/PreferencePanes"},
        {kLocalDomain, kPreferencePanesFolderType, root / "usr/local/share/PreferencePanes"},
        {kSystemDomain, kPreferencePanesFolderType, root / "usr/share/PreferencePanes"},
    };
    // The rows share one tree, so a later row may find a folder that an earlier one made, as the
    // PreferencePanes rows do with their parents. Each row must hold either way. The second check
    // makes sure that the path is a real directory and not just the right text.
    for (const Case& c : cases) {
        EXPECT_EQ(Find(c.domain, c.type, kCreateFolder), c.expected.string()) << c.expected;
        EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
    }
}

// The rows fail for different reasons: the folder is absent and may not be made, the type is
// unknown, or the domain isn't served. An unknown type is fnfErr even with kCreateFolder, while a
// bad domain is nsvErr.
TEST_F(Folders, LookupsThatCannotSucceed) {
    struct Case {
        FSVolumeRefNum domain;
        OSType type;
        Boolean create;
        OSErr expected;
    } cases[] = {
        {kUserDomain, kPreferencesFolderType, kDontCreateFolder, fnfErr},
        {kOnAppropriateDisk, kSharedUserDataFolderType, kDontCreateFolder, fnfErr},
        {kUserDomain, FOUR_CHAR_CODE("zzzz"), kCreateFolder, fnfErr},
        {kNetworkDomain, kApplicationSupportFolderType, kCreateFolder, nsvErr},
        {12, kPreferencesFolderType, kCreateFolder, nsvErr},
    };
    for (const Case& c : cases) {
        FSRef ref;
        // Fills the reference with a known byte so that a write on the failure path shows up in
        // the check below.
        std::memset(&ref, 'x', sizeof(ref));
        EXPECT_EQ(FSFindFolder(c.domain, c.type, c.create, &ref), c.expected);
        EXPECT_EQ(ref.hidden[0], 'x') << "set on failure";
    }
    // The failed look-ups must not have left folders behind.
    EXPECT_FALSE(fs::exists(fTree.home() / ".config"));
    EXPECT_FALSE(fs::exists(fTree.sharedUserData()));
    EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, nullptr), paramErr);
}

// A plain file sits where the preferences folder belongs. That breaks this one folder type only:
// application support lies on another path below the same home and is still made.
TEST_F(Folders, SomethingNotAFolderOnThePathIsDirNFErr) {
    std::FILE* f = std::fopen((fTree.home() / ".config").c_str(), "w");
    std::fclose(f);
    FSRef ref;
    EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &ref), dirNFErr);
    EXPECT_EQ(FSFindFolder(kUserDomain, kApplicationSupportFolderType, kCreateFolder, &ref), noErr);
}

TEST_F(Folders, CreatedFoldersGetTheirRightsWhateverTheUmask) {
    // Under this umask a bare mkdir with 01777 would give 01755, so the modes checked below can't
    // come from mkdir alone. The old umask is put back before the checks.
    mode_t old = ::umask(022);
    FSRef ref;
    ASSERT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref),
              noErr);
    ASSERT_EQ(FSFindFolder(kUserDomain, kApplicationSupportFolderType, kCreateFolder, &ref), noErr);
    ::umask(old);
    EXPECT_EQ(ModeOf(fTree.sharedUserData()), 01777u);
    // Folders made on the way get rights of their own: "home" is 0755 and not 01777 like the
    // shared folder in it, while both levels below the user's home are closed to others.
    EXPECT_EQ(ModeOf(fTree.platformRoot() / "home"), 0755u);
    EXPECT_EQ(ModeOf(fTree.home() / ".local"), 0700u);
    EXPECT_EQ(ModeOf(fTree.home() / ".local/share"), 0700u);
}

TEST_F(Folders, AnExistingFolderKeepsItsRights) {
    fs::create_directories(fTree.sharedUserData());
    // Differs from the 01777 a new shared folder gets, so a look-up that reset the rights would be
    // noticed.
    fs::permissions(fTree.sharedUserData(), fs::perms(0750));
    FSRef ref;
    ASSERT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref),
              noErr);
    EXPECT_EQ(ModeOf(fTree.sharedUserData()), 0750u);
}

TEST_F(Folders, PreferencesStayBelowTheHomeWhateverXdgSays) {
    ::setenv("XDG_CONFIG_HOME", (fTree.tree() / "elsewhere").c_str(), 1);
    // The answer is kept and the variable removed before the comparison, so a failure here doesn't
    // leave it set for later tests.
    std::string found = Find(kUserDomain, kPreferencesFolderType, kCreateFolder);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(found, (fTree.home() / ".config").string());
}

// Two sources for the home: HOME, from which both extra slashes must be dropped, and without it
// the passwd entry of the effective user.
TEST_F(Folders, HomeComesFromHomeWithoutTrailingSlashOrElseFromPasswd) {
    ::setenv("HOME", (fTree.home().string() + "//").c_str(), 1);
    EXPECT_EQ(Find(kUserDomain, kDomainTopLevelFolderType, kDontCreateFolder),
              fTree.home().string());

    ::unsetenv("HOME");
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    FSRef ref;
    OSErr err = FSFindFolder(kUserDomain, kDomainTopLevelFolderType, kDontCreateFolder, &ref);
    // The account running the tests may have no home on this machine, as in some containers, so
    // either outcome is accepted as long as it agrees with the disk.
    if (fs::is_directory(entry->pw_dir)) {
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(fs::path(ref.hidden), fs::path(entry->pw_dir).lexically_normal());
    } else {
        EXPECT_EQ(err, fnfErr);
    }
}

// The passwd home is looked up again for a process that has taken on another user's
// rights, however recently the first user's was.
TEST_F(Folders, ThePasswdHomeIsTheEffectiveUsersOwn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take on another user's rights";
    }
    const passwd* nobody = ::getpwnam("nobody");
    const passwd* root = ::getpwuid(0);
    // The two users must give different answers, a path for root and fnfErr for nobody, or a
    // remembered home would go unnoticed.
    if (nobody == nullptr || root == nullptr || fs::exists(nobody->pw_dir) ||
        !fs::is_directory(root->pw_dir)) {
        GTEST_SKIP() << "needs a nobody without a home and a root with one";
    }
    // Copied out now, because passwd entries lie in static storage that later passwd look-ups may
    // overwrite.
    const uid_t nobodyId = nobody->pw_uid;
    const std::string rootHome = fs::path(root->pw_dir).lexically_normal().string();
    ::unsetenv("HOME");
    EXPECT_EQ(Find(kUserDomain, kDomainTopLevelFolderType, kDontCreateFolder), rootHome);
    // Only the effective user changes; the real one stays root, which is what lets the process
    // return below. The answer is kept as text and compared once root's rights are back.
    ASSERT_EQ(::seteuid(nobodyId), 0);
    const std::string asNobody = Find(kUserDomain, kDomainTopLevelFolderType, kDontCreateFolder);
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_EQ(asNobody, "error " + std::to_string(fnfErr));
    // Switching back must bring root's home again, not the failure just seen for nobody.
    EXPECT_EQ(Find(kUserDomain, kDomainTopLevelFolderType, kDontCreateFolder), rootHome);
}

TEST_F(Folders, PlantedLinkInAWorldWritableFolderIsRefused) {
    // The machine's home folder is writable by everybody here, and someone else has put a
    // link where the shared folder goes.
    const fs::path homes = fTree.platformRoot() / "home";
    const fs::path target = fTree.tree() / "target";
    fs::create_directories(homes);
    fs::create_directories(target);
    fs::permissions(homes, fs::perms(01777));
    // The link leads to a real, usable folder, so a look-up that simply followed it would succeed.
    fs::create_directory_symlink(target, fTree.sharedUserData());
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the link another owner";
    }
    // Changes the owner of the link itself, not of the target.
    ASSERT_EQ(::lchown(fTree.sharedUserData().c_str(), 4242, 4242), 0);

    FSRef ref;
    EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref),
              permErr);
    // The refusal must leave everything as it was: the link isn't replaced and nothing is made
    // behind it.
    EXPECT_TRUE(fs::is_symlink(fTree.sharedUserData()));
    EXPECT_TRUE(fs::is_empty(target));

    // The caller's own link is followed.
    ASSERT_EQ(::lchown(fTree.sharedUserData().c_str(), ::geteuid(), ::getegid()), 0);
    // The folder and the target are the same as before. Only the link's owner changed, so that
    // alone decides between permErr and noErr.
    EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref),
              noErr);
}

TEST_F(Folders, ALinkOutsideAWorldWritableFolderIsFollowed) {
    // Dotfiles kept elsewhere and linked into the home; the path found stays the link's.
    const fs::path dotfiles = fTree.tree() / "dotfiles";
    fs::create_directories(dotfiles / "config");
    fs::create_directory_symlink(dotfiles / "config", fTree.home() / ".config");
    if (::geteuid() == 0) {
        // Root gives the link a foreign owner, which the previous test saw refused. Here it must
        // not matter, because the home isn't a folder that everybody may write.
        ASSERT_EQ(::lchown((fTree.home() / ".config").c_str(), 4242, 4242), 0);
    }
    EXPECT_EQ(Find(kUserDomain, kPreferencesFolderType, kDontCreateFolder),
              (fTree.home() / ".config").string());

    // The link now leads nowhere. kCreateFolder must not make the missing target, so the answer is
    // fnfErr, as for an absent folder.
    fs::remove_all(dotfiles / "config");
    EXPECT_EQ(Find(kUserDomain, kPreferencesFolderType, kCreateFolder),
              "error " + std::to_string(fnfErr))
        << "nothing is made through a dangling link";
    EXPECT_FALSE(fs::exists(dotfiles / "config"));
}

// A folder found before is given again at once only while its path still leads to that
// same folder; whatever took its place is looked at as the first lookup would.
TEST_F(Folders, AFolderFoundBeforeIsLookedAtAgainOnceItIsNotThereAnyMore) {
    const fs::path shared = fTree.sharedUserData();
    const fs::path homes = fTree.platformRoot() / "home";
    const std::string found = shared.string();
    ASSERT_EQ(Find(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder), found);

    // The look-up just succeeded, so an answer given from memory without checking the disk would
    // still be the old path.
    fs::remove(shared);
    EXPECT_EQ(Find(kOnAppropriateDisk, kSharedUserDataFolderType, kDontCreateFolder),
              "error " + std::to_string(fnfErr));

    // Now the path exists again but is a file, so checking for mere existence wouldn't be enough.
    std::fclose(std::fopen(shared.c_str(), "w"));
    EXPECT_EQ(Find(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder),
              "error " + std::to_string(dirNFErr));

    // Made again: found, with the rights a new one gets.
    fs::remove(shared);
    ASSERT_EQ(Find(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder), found);
    EXPECT_EQ(ModeOf(shared), 01777u);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a planted link another owner";
    }
    // Someone else's link, in a folder everybody may write, to a folder of theirs.
    const fs::path target = fTree.tree() / "target";
    fs::create_directories(target);
    // The sticky, world-writable parent together with the foreign owner is what makes the link
    // unacceptable. The path is still the one found before, so the earlier success must not carry
    // over.
    fs::permissions(homes, fs::perms(01777));
    fs::remove(shared);
    fs::create_directory_symlink(target, shared);
    ASSERT_EQ(::lchown(shared.c_str(), 4242, 4242), 0);
    EXPECT_EQ(Find(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder),
              "error " + std::to_string(permErr));
}

TEST_F(Folders, AFolderTheUserMaySearchButNotListIsOnTheWay) {
    // A home the user may pass through but not list, as with a /home of 0711.
    fs::create_directories(fTree.home() / ".config");
    fs::create_directories(fTree.home() / ".local");
    constexpr uid_t kUser = 4242;
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const fs::path& p :
             {fTree.tree(), fTree.home(), fTree.home() / ".config", fTree.home() / ".local"}) {
            // Gives the folders to the ordinary user, who must own the home for the owner bits set
            // below to apply.
            ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0) << p;
        }
    }
    // The owner keeps write and search but loses read: passing through works, while opening the
    // folder for reading fails.
    fs::permissions(fTree.home(), fs::perms(0311));

    // The change of user happens in a child, so the test process keeps its rights. The child
    // leaves through _exit, which skips the destructors and exit handlers that belong to the
    // parent.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root ignores the folder's rights, so it has to become the ordinary user first. The group
        // changes before the user, because without root's effective rights setegid to a new group
        // would be refused.
        if (root && (::setegid(kUser) != 0 || ::seteuid(kUser) != 0)) {
            ::_exit(2);
        }
        if (::access(fTree.tree().c_str(), X_OK) != 0) {
            ::_exit(77); // the temporary folder lies where this user cannot go
        }
        FSRef ref;
        // Covers both paths through the unlistable home: finding .config, which is there, and
        // making "share" inside .local.
        bool found =
            FSFindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &ref) == noErr &&
            FSFindFolder(kUserDomain, kApplicationSupportFolderType, kCreateFolder, &ref) == noErr;
        ::_exit(found ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so that case fails here.
    ASSERT_TRUE(WIFEXITED(status));
    // The child can't skip the test on the parent's behalf, so it reports through its exit status:
    // 77 asks for a skip, 2 means the change of user failed, and 1 that a look-up did.
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "the temporary folder is out of another user's reach";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_directory(fTree.home() / ".local/share"));
}

TEST(FSRefMakePath, FailsWhenTheBufferIsOneByteShort) {
    FSRef ref;
    std::strcpy(ref.hidden, "/home/Shared");
    // "/home/Shared" has 12 characters, so with the terminator it needs exactly 13 bytes. Size 12
    // is one too few and 13 just fits.
    UInt8 path[13];
    EXPECT_EQ(FSRefMakePath(&ref, path, 12), pathTooLongErr);
    // On failure the buffer holds an empty string and not a truncated path, which a caller might
    // take for a real one.
    EXPECT_EQ(path[0], '\0');
    EXPECT_EQ(FSRefMakePath(&ref, path, 13), noErr);
    EXPECT_STREQ(reinterpret_cast<char*>(path), "/home/Shared");
    EXPECT_EQ(FSRefMakePath(nullptr, path, 13), paramErr);
    EXPECT_EQ(FSRefMakePath(&ref, nullptr, 13), paramErr);
}

} // namespace
