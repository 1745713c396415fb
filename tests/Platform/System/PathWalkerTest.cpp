// The path walk resolves symbolic links itself, one component at a time, instead of
// leaving them to the kernel: it must still arrive where the kernel would for links it
// trusts (here all are the test's own), and stop where the kernel stops.

#include <System/PathWalker.h>

#include "ErrorCode.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using Platform::FileDescriptor;
using Platform::PathWalker;
using TestSupport::errorCodeOf;

namespace {

class PathWalk : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string, not a
    // constant.
    PathWalk() {
        std::string pattern = (fs::temp_directory_path() / "velto-walk-XXXXXX").string();
        fRoot = ::mkdtemp(pattern.data());
        fs::create_directories(fRoot / "a" / "b");
    }
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    ~PathWalk() override {
        std::error_code ignored;
        fs::remove_all(fRoot, ignored);
    }

    // The folder the walk reached, as the kernel names it; empty on failure.
    std::string Reached(const fs::path& path, int* failed = nullptr) const {
        auto folder = PathWalker::openFolder(path.string());
        if (failed != nullptr) {
            *failed = errorCodeOf(folder);
        }
        if (folder.isError()) {
            return {};
        }
        // The link under /proc gives the kernel's own name for the open folder, so the check does
        // not rely on the walker's account of its path. The descriptor has to stay open until the
        // link is read.
        return fs::read_symlink("/proc/self/fd/" + std::to_string(folder->get())).string();
    }

    fs::path fRoot;
};

TEST_F(PathWalk, ArrivesWhereTheKernelDoesThroughTrustedLinks) {
    // The temporary folder may itself be reached through links; the kernel's name has none, so the
    // expected path must have none either.
    const fs::path b = fs::canonical(fRoot / "a" / "b");
    fs::create_directory_symlink("a/b", fRoot / "relative");
    fs::create_directory_symlink(b, fRoot / "absolute");
    // From a/b the text goes to a, back to a/b and up to a again, so a/b/up/b ends at a/b.
    fs::create_directory_symlink("../b/..", fRoot / "a" / "b" / "up"); // a/b/up -> a
    fs::create_directory_symlink("relative", fRoot / "chained");
    for (const fs::path& path : {fRoot / "relative", fRoot / "absolute", fRoot / "chained",
                                 fRoot / "a" / "b" / "up" / "b", fRoot / "chained" / "."}) {
        EXPECT_EQ(Reached(path), b.string()) << path;
    }
}

TEST_F(PathWalk, StopsWhereTheKernelStops) {
    // Each link names the other, so a walk that follows links by hand ends only if it limits how
    // many it follows.
    fs::create_directory_symlink("loop2", fRoot / "loop1");
    fs::create_directory_symlink("loop1", fRoot / "loop2");
    fs::create_directory_symlink("nowhere", fRoot / "dangling");
    std::ofstream(fRoot / "file") << "x";
    struct Case {
        fs::path path;
        int error;
    };
    for (const Case& c : {Case{fRoot / "loop1", ELOOP}, Case{fRoot / "dangling", ENOENT},
                          Case{fRoot / "missing" / "b", ENOENT}, Case{fRoot / "file", ENOTDIR},
                          Case{fRoot / "file" / "x", ENOTDIR}}) {
        int failed = 0;
        EXPECT_EQ(Reached(c.path, &failed), "") << c.path;
        EXPECT_EQ(failed, c.error) << c.path;
    }
}

TEST_F(PathWalk, MakesMissingFoldersButNothingAtTheFarEndOfALink) {
    PathWalker::Creation creation;
    creation.intermediateMode = 0700;
    creation.finalMode = 01777;
    creation.forceFinalMode = true;
    ASSERT_EQ(errorCodeOf(PathWalker::openFolder((fRoot / "x" / "y").string(), &creation)), 0);
    // The mask can be read only by setting it: the inner call sets 0 and returns the old mask, the
    // outer one puts it back. The folder on the way gets 0700 less that mask.
    EXPECT_EQ(fs::status(fRoot / "x").permissions() & fs::perms::all,
              fs::perms(0700) & ~fs::perms(::umask(::umask(0))));
    // The forced mode arrives whole; a mask of 022 would otherwise leave 01755.
    EXPECT_EQ(static_cast<unsigned>(fs::status(fRoot / "x" / "y").permissions()), 01777u);

    fs::create_directory_symlink("target", fRoot / "dangling");
    // Even with creation asked for, the missing target of a link is an error and is not made.
    EXPECT_EQ(errorCodeOf(PathWalker::openFolder((fRoot / "dangling" / "z").string(), &creation)),
              ENOENT);
    EXPECT_FALSE(fs::exists(fRoot / "target"));
}

TEST_F(PathWalk, ParentsAndFolderMaking) {
    // Only the folder is opened; the last name is handed back as text and need not exist, as here.
    auto parent = PathWalker::openParent((fRoot / "a" / "file").string());
    ASSERT_EQ(errorCodeOf(parent), 0);
    EXPECT_EQ(parent->leaf, "file");
    for (const char* path : {"/", "/tmp/", "/tmp/.", "/tmp/.."}) {
        EXPECT_EQ(errorCodeOf(PathWalker::openParent(path)), EISDIR) << path;
    }
    EXPECT_EQ(errorCodeOf(PathWalker::openParent("")), ENOENT);

    EXPECT_EQ(errorCodeOf(PathWalker::makeFolder((fRoot / "made").string(), 0755)), 0);
    EXPECT_EQ(errorCodeOf(PathWalker::makeFolder((fRoot / "made").string(), 0755)), EEXIST);
    // A link counts as an existing name even when its target is missing, so nothing is made behind
    // it.
    fs::create_directory_symlink("elsewhere", fRoot / "link");
    EXPECT_EQ(errorCodeOf(PathWalker::makeFolder((fRoot / "link").string(), 0755)), EEXIST);
    EXPECT_FALSE(fs::exists(fRoot / "elsewhere"));
    // makeFolder makes one level only; a missing parent is an error.
    EXPECT_EQ(errorCodeOf(PathWalker::makeFolder((fRoot / "none" / "x").string(), 0755)), ENOENT);
}

} // namespace
