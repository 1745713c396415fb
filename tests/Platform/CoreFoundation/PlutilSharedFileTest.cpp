// plutil on the shared settings file as users meet it: a file that another user made in
// the sticky shared folder, and symbolic links, which plutil never follows.

#include "CFTestSupport.h"
#include "ChildProcess.h"
#include "ScratchUser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace CFTest;
using namespace std::chrono_literals;

// The settings fixture, laid out otherwise than the platform writes it.
std::string OtherLayout() {
    // Holds the same values as the fixture but on one line and without the XML header, so a
    // conversion that rewrote nothing could not pass the comparison with the fixture.
    return "<plist version=\"1.0\"><dict><key>BitDepth</key><integer>24</integer>"
           "<key>Input Volume</key><integer>-1</integer>"
           "<key>Output Linked</key><integer>1</integer>"
           "<key>Output Mute</key><integer>0</integer>"
           "<key>Output Volume Left</key><integer>640</integer>"
           "<key>Output Volume Right</key><integer>-56</integer></dict></plist>";
}

TEST(PlutilSharedFile, ConvertingAnotherUsersFileInAStickyFolderRewritesItInPlace) {
    TestSupport::ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    ScratchFolder scratch;
    const std::string shared = scratch.path("Shared");
    // mkdtemp leaves the folder open to its owner alone; the other user needs search permission
    // here to reach the shared folder inside.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // Set separately because the mask applies to the mode given to mkdir but not to chmod.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string file = shared + "/settings.plist";
    writeFile(file, OtherLayout());
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0); // root's, and writable by every user

    TestSupport::ChildProcess plutil;
    ASSERT_TRUE(plutil.start(user.command({VELTO_PLUTIL, "-convert", "xml1", file})));
    EXPECT_TRUE(plutil.exitedWith(0, 10s)) << plutil.errorOutput();
    // The message tells the in-place path from an ordinary replacement, which would give the same
    // contents.
    EXPECT_NE(plutil.errorOutput().find("rewrote it in place"), std::string::npos)
        << plutil.errorOutput();
    EXPECT_EQ(readFile(file), fixture("settings.plist"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The converting user is not root, so a file put in its place would have that user as owner.
    // The sticky bit also keeps that user from renaming another file over this one.
    EXPECT_EQ(info.st_uid, 0u) << "still root's file";
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    // The single entry is settings.plist itself; a temporary file left by an abandoned replacement
    // would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing left beside it";
}

TEST(PlutilSharedFile, LintAndPrintSayThatASymbolicLinkIsOne) {
    ScratchFolder scratch;
    // The target is a valid property list, so the failure can come from nothing but the link.
    writeFile(scratch.path("good.plist"), fixture("settings.plist"));
    ASSERT_EQ(::symlink(scratch.path("good.plist").c_str(), scratch.path("link.plist").c_str()), 0);
    for (const char* option : {"-lint", "-p"}) {
        TestSupport::ChildProcess plutil;
        ASSERT_TRUE(plutil.start({VELTO_PLUTIL, option, scratch.path("link.plist")}));
        EXPECT_TRUE(plutil.exitedWith(1, 10s)) << option;
        // Both outputs are searched together, so the test does not depend on which stream an
        // option uses for the message.
        EXPECT_NE((plutil.output() + plutil.errorOutput()).find("symbolic link"), std::string::npos)
            << option << ": " << plutil.output() << plutil.errorOutput();
    }
}

} // namespace
