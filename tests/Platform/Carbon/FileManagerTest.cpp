// The File Manager's objects on a real temporary tree: look-up and creation by Unicode
// name, catalog information, deletion, listing, URLs; and the user's private
// temporary-items folder.

#include <Carbon/Carbon.h>
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts the path straight into the reference without asking the File Manager, so a test can hold a
// reference to something that isn't there, or to a link itself. The zeroed struct and the one byte
// held back keep the text terminated; a path too long for the field would be cut short without an
// error.
FSRef RefOf(const fs::path& path) {
    FSRef ref{};
    std::strncpy(ref.hidden, path.c_str(), sizeof(ref.hidden) - 1);
    return ref;
}

// Widens byte by byte, which gives the right UniChars for ASCII names only. No terminator is
// added, since the File Manager calls take the length separately.
std::vector<UniChar> Unicode(const std::string& text) {
    return std::vector<UniChar>(text.begin(), text.end());
}

// The buffer starts uninitialised, so it is read only after FSRefMakePath has succeeded.
std::string PathOf(const FSRef& ref) {
    UInt8 path[1024];
    return FSRefMakePath(&ref, path, sizeof(path)) == noErr ? reinterpret_cast<char*>(path) : "";
}

// GoogleTest builds a new fixture object for each test. Both helpers take the tree's top folder as
// the parent and hand back the raw error, so that a test can expect a failure as easily as a
// success.
class FileManager : public ::testing::Test {
protected:
    OSErr Lookup(const std::string& name, FSRef* found) {
        FSRef parent = RefOf(fTree.tree());
        std::vector<UniChar> unicode = Unicode(name);
        return FSMakeFSRefUnicode(&parent, unicode.size(), unicode.data(), kTextEncodingUnknown,
                                  found);
    }
    OSErr CreateFile(const std::string& name, FSRef* made) {
        FSRef parent = RefOf(fTree.tree());
        std::vector<UniChar> unicode = Unicode(name);
        return FSCreateFileUnicode(&parent, unicode.size(), unicode.data(), kFSCatInfoNone, nullptr,
                                   made, nullptr);
    }

    TestSupport::TemporaryHome fTree;
};

TEST_F(FileManager, LooksUpNamesInAFolder) {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the look-up.
    std::ofstream(fTree.tree() / "file") << "x";
    FSRef found;
    ASSERT_EQ(Lookup("file", &found), noErr);
    EXPECT_EQ(PathOf(found), (fTree.tree() / "file").string());
    EXPECT_EQ(Lookup("absent", &found), fnfErr);
    // A name must be a single path component: the dots and the slash would lead to some other
    // folder, and 256 characters is one more than the 255 a Linux file name may have. Such names
    // get bdNamErr, which sets them apart from a good name that is merely absent.
    for (const std::string& bad : {std::string(), std::string(".."), std::string("."),
                                   std::string("a/b"), std::string(256, 'n')}) {
        EXPECT_EQ(Lookup(bad, &found), bdNamErr) << bad;
    }
    // With a file as the parent the error is about the parent, dirNFErr, and not the fnfErr that a
    // missing "x" in a real folder would give.
    FSRef file = RefOf(fTree.tree() / "file");
    std::vector<UniChar> name = Unicode("x");
    EXPECT_EQ(FSMakeFSRefUnicode(&file, 1, name.data(), kTextEncodingUnknown, &found), dirNFErr);
}

TEST_F(FileManager, CreatesFilesAndFoldersWithoutFollowingLinks) {
    FSRef made;
    ASSERT_EQ(CreateFile("new", &made), noErr);
    EXPECT_TRUE(fs::is_regular_file(fTree.tree() / "new"));
    EXPECT_EQ(CreateFile("new", &made), dupFNErr);
    // A plain open with O_CREAT would go through this link and make "target". The link itself has
    // to count as the name being taken, and the check that "target" is still absent shows that
    // nothing was made through it.
    fs::create_symlink(fTree.tree() / "target", fTree.tree() / "dangling");
    EXPECT_EQ(CreateFile("dangling", &made), dupFNErr);
    EXPECT_FALSE(fs::exists(fTree.tree() / "target"));

    ::umask(077);
    // Under the umask of 077 a bare mkdir with 0755 would leave 0755 & ~077 = 0700. Finding 0755
    // below therefore shows that the requested mode is applied in full. The umask belongs to the
    // whole process, so it is changed again straight after the call.
    FSRef parent = RefOf(fTree.tree());
    FSCatalogInfo info{};
    info.permissions.mode = 0755;
    std::vector<UniChar> name = Unicode("folder");
    ASSERT_EQ(FSCreateDirectoryUnicode(&parent, name.size(), name.data(), kFSCatInfoPermissions,
                                       &info, &made, nullptr, nullptr),
              noErr);
    ::umask(022);
    EXPECT_EQ(fs::status(fTree.tree() / "folder").permissions(), fs::perms(0755));
    // A folder that exists already is an error here, unlike with create_directories.
    EXPECT_EQ(FSCreateDirectoryUnicode(&parent, name.size(), name.data(), kFSCatInfoNone, nullptr,
                                       nullptr, nullptr, nullptr),
              dupFNErr);
}

TEST_F(FileManager, CatalogInformationIsTheObjectsOwnerGroupAndMode) {
    FSRef made;
    ASSERT_EQ(CreateFile("file", &made), noErr);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&made, kFSCatInfoPermissions | kFSCatInfoNodeFlags, &info, nullptr,
                               nullptr, nullptr),
              noErr);
    EXPECT_EQ(info.permissions.userID, ::geteuid());
    EXPECT_EQ(info.permissions.groupID, ::getegid());
    // The mode carries the file type bits as well as the rights, as st_mode does, so the stat
    // macros work on it.
    EXPECT_TRUE(S_ISREG(info.permissions.mode));
    EXPECT_EQ(info.nodeFlags & kFSNodeIsDirectoryMask, 0);
    // An ordinary user can't hand a file to a group they don't belong to, so the setting half runs
    // as root only.
    if (::geteuid() == 0) {
        info.permissions.groupID = 20;
        info.permissions.mode = 0640;
        // The owner in info is still the one read above, so only the group and the mode differ
        // from what the file has. The mode is given without type bits, and the check masks them
        // off the result: 0100640 & 07777 is 0640.
        ASSERT_EQ(FSSetCatalogInfo(&made, kFSCatInfoPermissions, &info), noErr);
        struct stat sb {};
        ASSERT_EQ(::stat((fTree.tree() / "file").c_str(), &sb), 0);
        EXPECT_EQ(sb.st_gid, 20u);
        EXPECT_EQ(sb.st_mode & 07777, 0640u);
    }
}

TEST_F(FileManager, DeletesFilesLinksAndEmptyFoldersOnly) {
    std::ofstream(fTree.tree() / "file") << "x";
    fs::create_directories(fTree.tree() / "full/inside");
    fs::create_directories(fTree.tree() / "empty");
    fs::create_symlink(fTree.tree() / "file", fTree.tree() / "link");
    // The link goes first, while its target still exists, so that the next check can tell which of
    // the two was deleted.
    FSRef ref = RefOf(fTree.tree() / "link");
    EXPECT_EQ(FSDeleteObject(&ref), noErr);
    EXPECT_TRUE(fs::exists(fTree.tree() / "file")) << "a link goes, not its target";
    ref = RefOf(fTree.tree() / "file");
    EXPECT_EQ(FSDeleteObject(&ref), noErr);
    ref = RefOf(fTree.tree() / "empty");
    EXPECT_EQ(FSDeleteObject(&ref), noErr);
    // This folder still holds "inside", so the delete is refused as busy and does not recurse.
    ref = RefOf(fTree.tree() / "full");
    EXPECT_EQ(FSDeleteObject(&ref), fBsyErr);
    ref = RefOf(fTree.tree() / "gone");
    EXPECT_EQ(FSDeleteObject(&ref), fnfErr);
    EXPECT_FALSE(fs::exists(fTree.tree() / "empty"));
}

// Every name an iterator lists in folder, a few at a time.
std::set<std::string> Listing(const fs::path& folder, OSErr* err) {
    FSRef ref = RefOf(folder);
    FSIterator iterator = nullptr;
    std::set<std::string> names;
    *err = FSOpenIterator(&ref, kFSIterateFlat, &iterator);
    while (*err == noErr) {
        FSRef refs[2];
        // Starts at zero so that a call that fails without setting it adds no names.
        ItemCount count = 0;
        *err = FSGetCatalogInfoBulk(iterator, 2, &count, nullptr, kFSCatInfoNone, nullptr, refs,
                                    nullptr, nullptr);
        // The names are taken before the loop looks at the error, because the call that reports
        // errFSNoMoreItems may also deliver the last items. The error that ends the loop is left
        // for the caller.
        for (ItemCount i = 0; i < count; ++i) {
            names.insert(fs::path(PathOf(refs[i])).filename().string());
        }
    }
    // Null when the open failed. The result of closing is dropped so that it can't hide the error
    // that ended the listing.
    if (iterator != nullptr) {
        FSCloseIterator(iterator);
    }
    return names;
}

TEST_F(FileManager, ListsAFoldersItems) {
    fs::path folder = fTree.tree() / "folder";
    // "deeper" must not turn up in the listing of "folder": a flat iteration stops at "sub".
    fs::create_directories(folder / "sub/deeper");
    for (const char* name : {"a", "b", "c"}) {
        std::ofstream(folder / name) << name;
    }
    OSErr err = noErr;
    EXPECT_EQ(Listing(folder, &err), (std::set<std::string>{"a", "b", "c", "sub"}));
    EXPECT_EQ(err, errFSNoMoreItems);
    // An empty folder ends in the same way as a full one, with errFSNoMoreItems and no names.
    EXPECT_TRUE(Listing(folder / "sub/deeper", &err).empty());
    EXPECT_EQ(err, errFSNoMoreItems);
    Listing(folder / "a", &err);
    EXPECT_EQ(err, dirNFErr);
}

TEST_F(FileManager, URLsOfReferencesAndBack) {
    fs::create_directories(fTree.tree() / "folder");
    FSRef folder = RefOf(fTree.tree() / "folder");
    auto url = CFRef<CFURLRef>::adopt(CFURLCreateFromFSRef(nullptr, &folder));
    ASSERT_TRUE(url);
    // The reference holds no trailing slash, so the URL can be a directory's only if the object on
    // disk was looked at.
    EXPECT_TRUE(CFURLHasDirectoryPath(url.get()));
    FSRef back;
    ASSERT_TRUE(CFURLGetFSRef(url.get(), &back));
    EXPECT_EQ(PathOf(back), (fTree.tree() / "folder").string());
    auto missing = CFRef<CFURLRef>::adopt(
        CFURLCreateCopyAppendingPathComponent(nullptr, url.get(), CFSTR("missing"), false));
    // The URL is well formed, but a reference needs an existing object, so the conversion fails.
    // The other direction below fails in the same way, with a null URL.
    EXPECT_FALSE(CFURLGetFSRef(missing.get(), &back));
    FSRef gone = RefOf(fTree.tree() / "gone");
    EXPECT_EQ(CFURLCreateFromFSRef(nullptr, &gone), nullptr);
}

class TemporaryItems : public ::testing::Test {
protected:
    // Runs even when an assertion ended the test early, so later tests don't inherit a TMPDIR that
    // points into this tree.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // The user's temporary-items folder with TMPDIR at base, or the error as text.
    std::string Find(const fs::path& base, Boolean create) {
        ::setenv("TMPDIR", base.c_str(), 1);
        FSRef ref;
        OSErr err = FSFindFolder(kUserDomain, kTemporaryFolderType, create, &ref);
        return err == noErr ? PathOf(ref) : "error " + std::to_string(err);
    }

    // The name must match the one the File Manager builds from the effective user: for user 1000
    // it is "temporary-items-1000".
    fs::path PrivateFolder(const fs::path& base) {
        return base / ("temporary-items-" + std::to_string(::geteuid()));
    }

    TestSupport::TemporaryHome fTree;
};

TEST_F(TemporaryItems, ASharedFolderGivesEachUserAPrivateOneBelowIt) {
    fs::path shared = fTree.tree() / "shared";
    fs::create_directory(shared);
    // World-writable with the sticky bit, like the usual /tmp. The three look-ups below depend on
    // their order: nothing is there yet, then it is made, then it is found without being made.
    fs::permissions(shared, fs::perms(01777));
    EXPECT_EQ(Find(shared, kDontCreateFolder), "error " + std::to_string(fnfErr));
    EXPECT_EQ(Find(shared, kCreateFolder), PrivateFolder(shared).string());
    EXPECT_EQ(fs::status(PrivateFolder(shared)).permissions(), fs::perms(0700));
    EXPECT_EQ(Find(shared, kDontCreateFolder), PrivateFolder(shared).string());

    fs::path own = fTree.tree() / "own";
    fs::create_directory(own);
    fs::permissions(own, fs::perms(0700));
    EXPECT_EQ(Find(own, kCreateFolder), own.string()) << "the user's own folder is used as it is";
}

TEST_F(TemporaryItems, WhateverOthersPutAtThePrivateFoldersPlaceTheUserGetsAPrivateOne) {
    // The place's name is predictable in a folder everyone may write: another user may
    // make it first, and the user must still get a folder of their own, made unpredictable.
    fs::path shared = fTree.tree() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::path elsewhere = fTree.tree() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0700));
    const fs::path place = PrivateFolder(shared);
    // Each squat puts something at the private folder's place and gives it to user 4242. It
    // returns false if the change of owner fails, so a case that was not set up can't pass
    // unnoticed.
    struct Case {
        const char* name;
        std::function<bool()> squat;
    };
    const std::vector<Case> cases = {
        {"another user's folder",
         [&] {
             fs::create_directory(place);
             // The rights are just what a private folder should have, so only the owner gives this
             // one away.
             fs::permissions(place, fs::perms(0700));
             return ::chown(place.c_str(), 4242, 4242) == 0;
         }},
        {"a folder others may write",
         [&] {
             fs::create_directory(place);
             fs::permissions(place, fs::perms(0777));
             return ::chown(place.c_str(), 4242, 4242) == 0;
         }},
        {"a link to another folder",
         [&] {
             // The link leads to a 0700 folder of the user's own, which would look right if the
             // link were followed. lchown changes the owner of the link and leaves the folder
             // alone.
             fs::create_directory_symlink(elsewhere, place);
             return ::lchown(place.c_str(), 4242, 4242) == 0;
         }},
        {"a file",
         [&] {
             std::ofstream(place.string()) << "x";
             return ::chown(place.c_str(), 4242, 4242) == 0;
         }},
    };
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make another user's files";
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(c.squat()) << c.name;
        const std::string found = Find(shared, kCreateFolder);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the path begins with the place's name and a dash.
        ASSERT_EQ(found.rfind(place.string() + "-", 0), 0u) << c.name << ": " << found;
        struct stat st {};
        // lstat, so that a link to a folder doesn't pass for a folder.
        ASSERT_EQ(::lstat(found.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        // The same one for every later look, made or not.
        EXPECT_EQ(Find(shared, kCreateFolder), found) << c.name;
        EXPECT_EQ(Find(shared, kDontCreateFolder), found) << c.name;
        // Both must go before the next case can put its own object at the same place. Removing a
        // link leaves its target alone.
        fs::remove(found);
        fs::remove(place);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

} // namespace
