// The shared settings file against an ordinary user who plants links in the shared
// folder (world-writable and sticky) for root to follow. This machine runs with
// fs.protected_symlinks at 0, so the kernel does not refuse them: the library must.
// The user is made in a private mount namespace; the reads and writes run as root.

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include "ScratchUser.h"
#include "SharedFileHelpers.h"
#include "TemporaryHome.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace SharedFileTest;

namespace {

constexpr const char kAppName[] = "com.orvane.test.links";
const std::string kFileName = std::string(kAppName) + ".plist";

CFRef<CFStringRef> String(const char* text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

std::string PlistWithVolume(int volume) {
    return PlistWith("<dict>\n\t<key>Volume</key>\n\t<integer>" + std::to_string(volume) +
                     "</integer>\n</dict>\n");
}

class SharedFileLinks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fUser.available()) {
            GTEST_SKIP() << fUser.whyUnavailable();
        }
        // The user must reach the shared folder; the tree's other folders stay root's.
        fs::permissions(fTree.tree(), fs::perms(0755));
        fs::create_directories(Shared());
        fs::permissions(Shared(), fs::perms(01777));
        // Root's own files that the user would like root to read or overwrite.
        fs::create_directories(Secret());
        fs::permissions(Secret(), fs::perms(0700));
        WriteAll(Secret() / kFileName, PlistWithVolume(4242));
        fs::permissions(Secret() / kFileName, fs::perms(0600));
    }

    fs::path Shared() const { return fTree.sharedUserData(); }
    fs::path Config() const { return Shared() / ".config"; }
    fs::path File() const { return Config() / kFileName; }
    fs::path Secret() const { return fTree.tree() / "secret"; }

    // Makes a symbolic link as the ordinary user; 0 or the errno of symlink().
    int PlantLink(const fs::path& target, const fs::path& at) const {
        return fUser.run([&] { return ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : errno; });
    }
    void MakeSharedConfigFolder() const {
        fs::create_directory(Config());
        fs::permissions(Config(), fs::perms(01777));
    }

    CFPropertyListRef Read() const {
        return CFPreferences_CopySharedAppValue(String("Volume").get(), fApp.get());
    }
    bool Write(int volume) const {
        CFRef<CFNumberRef> number =
            CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &volume));
        return CFPreferences_SetSharedAppValue(String("Volume").get(), number.get(), fApp.get());
    }

    TestSupport::ScratchUser fUser;
    TestSupport::TemporaryHome fTree;
    CFRef<CFStringRef> fApp = String(kAppName);
};

// Where the user's link points and where it is put.
struct PlantedLink {
    const char* name;
    bool atConfig; // the link stands for .config; else for the file inside a real .config
    bool secretFileExists;
};

void PrintTo(const PlantedLink& link, std::ostream* out) {
    *out << link.name;
}

class SharedFilePlantedLinks : public SharedFileLinks,
                               public ::testing::WithParamInterface<PlantedLink> {};

TEST_P(SharedFilePlantedLinks, RootNeitherReadsNorWritesThroughThem) {
    const PlantedLink& link = GetParam();
    if (!link.secretFileExists) {
        fs::remove(Secret() / kFileName);
    }
    fs::path at = link.atConfig ? Config() : File();
    fs::path target = link.atConfig ? Secret() : Secret() / kFileName;
    if (!link.atConfig) {
        MakeSharedConfigFolder();
    }
    ASSERT_EQ(PlantLink(target, at), 0);

    // The daemon's side: the link reads as no file at all.
    EXPECT_EQ(Read(), nullptr);
    CFRef<CFMutableDictionaryRef> whole =
        CFRef<CFMutableDictionaryRef>::adopt(CFPreferences_CopySharedPrefsDictionary(fApp.get()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(CFDictionaryGetCount(whole.get()), 0);

    // A writer's side: the write fails, and neither the link nor root's file changes.
    EXPECT_FALSE(Write(7));
    EXPECT_TRUE(fs::is_symlink(at));
    EXPECT_EQ(fs::read_symlink(at), target);
    if (link.secretFileExists) {
        EXPECT_EQ(ReadAll(Secret() / kFileName), PlistWithVolume(4242));
    } else {
        EXPECT_FALSE(fs::exists(Secret() / kFileName)) << "no file made in root's folder";
    }
    EXPECT_EQ(fs::status(Secret()).permissions(), fs::perms(0700));
}

INSTANTIATE_TEST_SUITE_P(Links, SharedFilePlantedLinks,
                         ::testing::Values(PlantedLink{"ConfigToRootsFile", true, true},
                                           PlantedLink{"ConfigToRootsEmptyFolder", true, false},
                                           PlantedLink{"FileToRootsFile", false, true},
                                           PlantedLink{"FileToWhereRootWouldCreateOne", false,
                                                       false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(SharedFileLinks, AHardLinkIsNotWrittenThrough) {
    MakeSharedConfigFolder();
    // The user's own file elsewhere, given a second name where the settings file goes.
    const fs::path own = fTree.tree() / "own";
    fs::create_directory(own);
    ASSERT_EQ(::chown(own.c_str(), fUser.uid(), fUser.gid()), 0);
    ASSERT_EQ(fUser.run([&] {
        const std::string original = (own / "file").string();
        WriteAll(original, PlistWithVolume(5));
        return ::link(original.c_str(), File().c_str()) == 0 ? 0 : errno;
    }),
              0);

    EXPECT_FALSE(Write(7));
    EXPECT_EQ(ReadAll(own / "file"), PlistWithVolume(5));
    EXPECT_EQ(fs::hard_link_count(File()), 2u);
}

TEST_F(SharedFileLinks, ALinkOfTheSharedFoldersOwnerIsFollowed) {
    // Root owns the shared folder: its link is the administrator's choice, not an attack.
    const fs::path elsewhere = fTree.tree() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(01777));
    fs::create_directory_symlink(elsewhere, Config());

    ASSERT_TRUE(Write(9));
    EXPECT_EQ(ReadAll(elsewhere / kFileName), PlistWithVolume(9));
    CFRef<CFPropertyListRef> value = CFRef<CFPropertyListRef>::adopt(Read());
    EXPECT_TRUE(value);
}

TEST_F(SharedFileLinks, ATrustedLinkLeadsOnlyWhereTheRuleHoldsToo) {
    // Root's link at .config is trusted, but it leads through another world-writable
    // folder, where the user has put a link of their own: the walk goes on under the rule.
    const fs::path open = fTree.tree() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(01777));
    fs::create_directory_symlink(open / "config", Config());
    ASSERT_EQ(PlantLink(Secret(), open / "config"), 0);

    EXPECT_EQ(Read(), nullptr);
    EXPECT_FALSE(Write(7));
    EXPECT_EQ(ReadAll(Secret() / kFileName), PlistWithVolume(4242));
}

TEST_F(SharedFileLinks, AnOrdinaryUserStillWritesTheFileRootMade) {
    // The rule must not lock out the pane: a user rewrites root's 0666 file in place.
    ASSERT_TRUE(Write(1));
    ASSERT_EQ(fUser.run([&] { return Write(2) ? 0 : 1; }), 0);
    struct stat info {};
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(ReadAll(File()), PlistWithVolume(2));
}

} // namespace
