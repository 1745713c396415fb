// The self-repair from a sealed image: what may lie at the place it replaces, and what the
// installed file looks like. Needs root (it gives files to other users).

#include "Shared/Uninstallers/MoreIsBetter/MoreSecRepairedImage.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Checks MoreSecInstallRepairedImage by giving it a memory file and a folder that holds a copy
// with the same bytes, then comparing the folder before and after the call. MakeImage supplies the
// descriptor, MakePlace the folder and copy, and Install turns a path into the folder descriptor
// and bare name that the call takes. One test covers the accepted replacement, one goes through
// refusals by changing a single condition per case, and one swaps the folder's path after it was
// opened. The numeric IDs need no accounts, since chown takes plain numbers.
constexpr uid_t kUser = 64102;
constexpr gid_t kGroup = 64102;
constexpr uid_t kOtherUser = 64103;
const std::string kImage = "the image that the administrator approved\n";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A memory file holding kImage, sealed against every change when asked.
int MakeImage(bool sealed) {
    // Without MFD_ALLOW_SEALING the file would start out sealed against further seals, and the
    // F_ADD_SEALS call below would fail.
    const int fd = ::memfd_create("UninstallerHelper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 ||
        ::write(fd, kImage.data(), kImage.size()) != static_cast<ssize_t>(kImage.size())) {
        return -1;
    }
    // Sealing has to come after the write, because F_SEAL_WRITE blocks later writes. F_SEAL_SEAL
    // fixes the set of seals itself. The descriptor's offset stays at the end of the text, as
    // nothing here rewinds it.
    if (sealed &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return -1;
    }
    return fd;
}

// Installs the image at `place` through its folder, opened as the trampoline opens it; a
// place without a folder stands for a start that handed over none.
int Install(int image, const std::string& place) {
    // For "/tmp/x/user/UninstallerHelper" the folder opened is "/tmp/x/user" and the name passed
    // on is "UninstallerHelper".
    const std::size_t slash = place.rfind('/');
    if (slash == std::string::npos) {
        return MoreSecInstallRepairedImage(image, -1, place.c_str());
    }
    // O_NOFOLLOW refuses a link only in the last component of the folder's path. If the open
    // fails, -1 goes on to the installer, just as when no folder was handed over.
    const int folder =
        ::open(place.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = MoreSecInstallRepairedImage(image, folder, place.c_str() + slash + 1);
    if (folder >= 0) {
        ::close(folder);
    }
    return err;
}

class RepairedImage : public ::testing::Test {
protected:
    // TearDown runs even after a skip, so fRoot stays empty until mkdtemp has succeeded and
    // nothing is removed otherwise.
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root (files of other users)";
        }
        // As in the helper tool, whose file copies write into descriptors.
        ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/velto-repaired-image-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        // mkdtemp creates the folder as 0700; 0755 lets the other user IDs pass through it.
        ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!fRoot.empty()) {
            fs::remove_all(fRoot);
        }
    }

    // A fresh place for one case: the user's 0755 folder with the user's 0755 copy of the
    // image, its modification time in the past.
    fs::path MakePlace(const std::string& name) {
        const fs::path folder = fs::path(fRoot) / name;
        fs::create_directory(folder);
        const fs::path copy = folder / "UninstallerHelper";
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the time is set below; a later flush would move the modification time to now.
        std::ofstream(copy, std::ios::binary) << kImage;
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
        EXPECT_EQ(::utimensat(AT_FDCWD, copy.c_str(), past, 0), 0);
        EXPECT_EQ(::chown(copy.c_str(), kUser, kGroup), 0);
        EXPECT_EQ(::chown(folder.c_str(), kUser, kGroup), 0);
        EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
        return copy;
    }

    // The iterator's order is unspecified, so compare results only for a single entry or for a
    // folder that should not have changed in between.
    static std::vector<std::string> Entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string fRoot;
};

TEST_F(RepairedImage, TheUsersUnchangedCopyIsReplacedByARootOwnedSetUserIDImage) {
    const int image = MakeImage(true);
    ASSERT_GE(image, 0);
    EXPECT_TRUE(MoreSecIsSealedImage(image));
    const fs::path copy = MakePlace("user");
    struct stat before {};
    ASSERT_EQ(::stat(copy.c_str(), &before), 0);

    EXPECT_EQ(Install(image, copy.string()), 0);
    struct stat after {};
    ASSERT_EQ(::lstat(copy.c_str(), &after), 0);
    // A new inode shows that another file took the name, rather than the old one being rewritten
    // in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_gid, kGroup);
    // st_mode includes the file type, so this also proves a regular file: set-user-ID, readable
    // and executable for everyone, writable for nobody.
    EXPECT_EQ(after.st_mode, static_cast<mode_t>(S_IFREG | 04555));
    // The copy's time was set far in the past, so a match means it was carried over and not left
    // at the time of the install.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(ReadFile(copy), kImage);
    // The folder holds just the one name, so no temporary file stays behind.
    EXPECT_EQ(Entries(copy.parent_path()), std::vector<std::string>{"UninstallerHelper"});
    ::close(image);
}

TEST_F(RepairedImage, AnythingButTheUsersUnchangedCopyIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* name;
        // Alters the fresh copy or its folder, then returns the path for Install, which need not
        // be the copy itself.
        std::function<std::string(const fs::path& copy)> change; // gives the place to name
        bool sealed = true;
    };
    const std::vector<Case> cases = {
        {"rewritten since",
         [](const fs::path& copy) {
             // Only the first letter differs, 't' to 'T', so the size stays equal and cannot give
             // the change away.
             std::string other = kImage;
             other[0] = 'T';
             std::ofstream(copy, std::ios::binary | std::ios::trunc) << other;
             return copy.string();
         }},
        {"another size",
         [](const fs::path& copy) {
             std::ofstream(copy, std::ios::binary | std::ios::app) << "more";
             return copy.string();
         }},
        {"a folder its group can write",
         [](const fs::path& copy) {
             ::chmod(copy.parent_path().c_str(), 0775);
             return copy.string();
         }},
        {"a copy of another user than the folder's",
         [](const fs::path& copy) {
             (void)!::chown(copy.c_str(), kOtherUser, kGroup);
             return copy.string();
         }},
        {"a second hard link",
         [](const fs::path& copy) {
             // The place still names the original file, but its link count is now 2.
             fs::create_hard_link(copy, copy.parent_path() / "link");
             return copy.string();
         }},
        {"a symbolic link to the copy",
         [](const fs::path& copy) {
             // The link leads to a copy that would be accepted under its own name; the checks
             // below look at that copy.
             fs::create_symlink(copy, copy.parent_path() / "symlink");
             return (copy.parent_path() / "symlink").string();
         }},
        {"a folder at the place",
         [](const fs::path& copy) {
             fs::create_directory(copy.parent_path() / "folder");
             return (copy.parent_path() / "folder").string();
         }},
        {"no folder handed over", [](const fs::path&) { return std::string("UninstallerHelper"); }},
        {"an image that is not sealed", [](const fs::path& copy) { return copy.string(); }, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        const int image = MakeImage(c.sealed);
        ASSERT_GE(image, 0);
        // Each case gets its own folder, since the changes are not undone.
        const fs::path copy = MakePlace("case" + std::to_string(index++));
        const std::string place = c.change(copy);
        // The snapshot is taken after the change, so it holds what the case set up and any later
        // difference comes from Install.
        const std::string content = ReadFile(copy);
        const std::vector<std::string> entries = Entries(copy.parent_path());
        struct stat before {};
        ASSERT_EQ(::lstat(copy.c_str(), &before), 0);

        EXPECT_EQ(Install(image, place), EPERM) << c.name;
        struct stat after {};
        ASSERT_EQ(::lstat(copy.c_str(), &after), 0);
        // The same inode, owner and mode together rule out both a replacement and a change made in
        // place.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.name;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        EXPECT_EQ(ReadFile(copy), content) << c.name;
        EXPECT_EQ(Entries(copy.parent_path()), entries) << c.name;
        ::close(image);
    }
}

TEST_F(RepairedImage, TheRepairStaysInTheFolderOpenedBeforeTheDialogWhateverItsPathNamesLater) {
    // The helper's folder is swapped for a link to another folder (the installed bundle's,
    // of root's, with the same bytes) after the trampoline opened it, while the dialog
    // shows.
    const int image = MakeImage(true);
    ASSERT_GE(image, 0);
    const fs::path copy = MakePlace("user");
    const fs::path folder = copy.parent_path();
    // The descriptor refers to the folder itself, not to its path, so it stays with the folder
    // through the rename below.
    const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    const fs::path installed = fs::path(fRoot) / "MacOS";
    fs::create_directory(installed);
    std::ofstream(installed / "UninstallerHelper", std::ios::binary) << kImage;
    // Sets the mode regardless of the umask, so that the 0755 expected after the repair is a known
    // starting value.
    ASSERT_EQ(::chmod((installed / "UninstallerHelper").c_str(), 0755), 0);
    fs::rename(folder, fs::path(fRoot) / "moved-away");
    // From here on the old path leads to the installed folder, while the opened descriptor still
    // leads to "moved-away".
    fs::create_directory_symlink(installed, folder);

    EXPECT_EQ(MoreSecInstallRepairedImage(image, opened, "UninstallerHelper"), 0);
    struct stat target {};
    ASSERT_EQ(::stat((installed / "UninstallerHelper").c_str(), &target), 0);
    // Had the path been resolved again, the repair would have landed here and the mode would be
    // 04555.
    EXPECT_EQ(target.st_mode, static_cast<mode_t>(S_IFREG | 0755));
    struct stat repaired {};
    ASSERT_EQ(::stat((fs::path(fRoot) / "moved-away/UninstallerHelper").c_str(), &repaired), 0);
    // The copy in the moved folder is the one repaired: owned by root and set-user-ID, although
    // its path changed after the open.
    EXPECT_EQ(repaired.st_mode, static_cast<mode_t>(S_IFREG | 04555));
    EXPECT_EQ(repaired.st_uid, 0u);
    ::close(opened);
    ::close(image);
}

} // namespace
