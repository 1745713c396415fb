/*
 * Checks how CFURL turns paths into URLs and back, how the URL-access calls read and write whole
 * files, and what the main bundle of a bare program holds. The path tests read each result through
 * pathOf. The file tests go through writeTo and readFrom, which fold the call's Boolean, data and
 * error into one number, 0 for success. The refusal tests put links, folders and FIFOs into a
 * scratch folder, and the write tests also look at what is on disk afterwards.
 */
#include "CFTestSupport.h"

#include <CoreFoundation/Internal/ResourceFile.h>
#include <System/UmaskScope.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace CFTest;

// Resolves the URL against its base and returns the path, or "(failed)" when the call refuses. The
// size counts the closing NUL too, so a test can shrink the buffer to the exact limit.
std::string pathOf(CFURLRef url, CFIndex size = 1024) {
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer.data()),
                                          size)) {
        return "(failed)";
    }
    // Going through c_str() cuts the result at the first NUL. The buffer itself would carry its
    // zero padding up to size and equal none of the expected paths.
    return buffer.c_str();
}

TEST(CFURL, PathsComponentsAndBuffers) {
    CFRef<CFURLRef> file = fileURL("/Users/Shared/Library/Preferences/com.orvane.plist");
    EXPECT_EQ(pathOf(file.get()), "/Users/Shared/Library/Preferences/com.orvane.plist");
    // The path has 50 characters, so 51 bytes are the smallest buffer that takes it with its NUL.
    EXPECT_EQ(pathOf(file.get(), 51), "/Users/Shared/Library/Preferences/com.orvane.plist");
    EXPECT_EQ(pathOf(file.get(), 50), "(failed)"); // no room for the NUL
    CFRef<CFURLRef> folder =
        CFRef<CFURLRef>::adopt(CFURLCreateCopyDeletingLastPathComponent(nullptr, file.get()));
    EXPECT_EQ(pathOf(folder.get()), "/Users/Shared/Library/Preferences");
    EXPECT_TRUE(CFURLHasDirectoryPath(folder.get()));
    // The false says that the new component is no folder, so it gets no trailing slash and the
    // result can equal the URL the folder was taken from.
    CFRef<CFURLRef> again = CFRef<CFURLRef>::adopt(CFURLCreateCopyAppendingPathComponent(
        nullptr, folder.get(), CFSTR("com.orvane.plist"), false));
    EXPECT_TRUE(CFEqual(again.get(), file.get()));
    CFRef<CFStringRef> last = CFRef<CFStringRef>::adopt(CFURLCopyLastPathComponent(file.get()));
    EXPECT_TRUE(CFEqual(last.get(), CFSTR("com.orvane.plist")));
    CFRef<CFStringRef> extension = CFRef<CFStringRef>::adopt(CFURLCopyPathExtension(file.get()));
    EXPECT_TRUE(CFEqual(extension.get(), CFSTR("plist")));
    // The URL string of a folder ends in a slash, although its file-system path, checked above,
    // does not.
    EXPECT_TRUE(
        CFEqual(CFURLGetString(folder.get()), CFSTR("file:///Users/Shared/Library/Preferences/")));
    CFRef<CFURLRef> withSlash = fileURL("/tmp/x/", true);
    EXPECT_EQ(pathOf(withSlash.get()), "/tmp/x");
    CFRef<CFURLRef> root = fileURL("/", true);
    // The root's path is itself a slash, so joining must not add a second one and give "//etc".
    CFRef<CFURLRef> child = CFRef<CFURLRef>::adopt(
        CFURLCreateCopyAppendingPathComponent(nullptr, root.get(), CFSTR("etc"), true));
    EXPECT_EQ(pathOf(child.get()), "/etc");
    // An empty path makes no URL, and the returned reference tests as false.
    EXPECT_FALSE(fileURL(""));
}

TEST(CFURL, RelativePathsResolveAgainstTheWorkingFolder) {
    char cwd[1024];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    CFRef<CFURLRef> relative = fileURL("a/b.plist");
    EXPECT_EQ(pathOf(relative.get()), std::string(cwd) + "/a/b.plist");
    UInt8 buffer[64];
    // With false the path comes back unresolved, so the working folder stays out of it; pathOf
    // passes true and gets the absolute form.
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(relative.get(), false, buffer, sizeof buffer));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "a/b.plist");
}

// Writes content through the URL call and returns the error code, 0 on success. It also checks
// that the Boolean and the code agree.
SInt32 writeTo(const std::string& path, const std::string& content) {
    CFRef<CFURLRef> url = fileURL(path);
    CFRef<CFDataRef> data = dataOf(content);
    // Starting from 1 exposes a call that reports success without storing a code: ok would be true
    // while error is still not 0.
    SInt32 error = 1;
    Boolean ok = CFURLWriteDataAndPropertiesToResource(url.get(), data.get(), nullptr, &error);
    EXPECT_EQ(ok, error == 0);
    return error;
}

// Reads the file through the URL call and returns 0 when data arrived, otherwise the error code.
// The content is stored only on success, so a caller's string keeps its old value after a failure.
SInt32 readFrom(const std::string& path, std::string* content = nullptr) {
    CFRef<CFURLRef> url = fileURL(path);
    CFDataRef data = nullptr;
    SInt32 error = 1;
    Boolean ok = CFURLCreateDataAndPropertiesFromResource(nullptr, url.get(), &data, nullptr,
                                                          nullptr, &error);
    EXPECT_EQ(ok, data != nullptr);
    if (data != nullptr) {
        if (content != nullptr) {
            *content = bytesOf(data);
        }
        // The call has "Create" in its name, so the data belongs to this function and is released
        // once its bytes are copied out.
        CFRelease(data);
        return 0;
    }
    return error;
}

TEST(CFURLAccess, WriteCreatesWith0666UnderTheMaskAndRewritesInPlace) {
    ScratchFolder scratch;
    std::string path = scratch.path("settings.plist");
    {
        // An empty mask lets all of the requested rights through, so the mode seen below is the
        // one the write itself asks for.
        Platform::UmaskScope mask(0);
        EXPECT_EQ(writeTo(path, "first, longer content"), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 07777, 0666U);
    // The new text is shorter, 6 bytes after 21, so a rewrite that did not cut the file would
    // leave the tail of the first one behind.
    EXPECT_EQ(writeTo(path, "second"), 0);
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode number shows that the file was rewritten and not replaced by a new one under
    // its name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666U);
    std::string content;
    EXPECT_EQ(readFrom(path, &content), 0);
    EXPECT_EQ(content, "second");
    {
        Platform::UmaskScope mask(022);
        EXPECT_EQ(writeTo(scratch.path("masked"), "x"), 0);
    }
    ASSERT_EQ(::stat(scratch.path("masked").c_str(), &after), 0);
    // The mask takes its bits from the requested mode: 0666 without 022 leaves 0644.
    EXPECT_EQ(after.st_mode & 07777, 0644U);
}

TEST(CFURLAccess, WriteRewritesAnotherUsersFileInAStickySharedFolder) {
    // The shared settings folder is 01777 and the file belongs to whoever wrote it first.
    // Linux with fs.protected_regular refuses O_CREAT on such a file, even to root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    ScratchFolder scratch;
    ASSERT_EQ(::chmod(scratch.path().c_str(), 01777), 0);
    std::string path = scratch.path("settings.plist");
    writeFile(path, "first user's settings");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(writeTo(path, "second user's"), 0);
    EXPECT_EQ(readFile(path), "second user's");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The owner is unchanged. A file created afresh by this process would belong to root instead.
    EXPECT_EQ(info.st_uid, 65534U);
}

TEST(CFURLAccess, WriteLeavesLinksFoldersAndFifosAtTheFilesPlaceAlone) {
    ScratchFolder scratch;
    std::string target = scratch.path("target");
    writeFile(target, "precious");
    ASSERT_EQ(::symlink(target.c_str(), scratch.path("link").c_str()), 0);
    // Opening this link with O_CREAT and following it would create "nowhere", which is why its
    // absence is checked after the writes.
    ASSERT_EQ(::symlink(scratch.path("nowhere").c_str(), scratch.path("dangling").c_str()), 0);
    ASSERT_EQ(::mkdir(scratch.path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0666), 0);

    EXPECT_EQ(writeTo(scratch.path("link"), "evil"), kCFURLResourceAccessViolationError);
    EXPECT_EQ(writeTo(scratch.path("dangling"), "evil"), kCFURLResourceAccessViolationError);
    EXPECT_EQ(writeTo(scratch.path("folder"), "evil"), kCFURLResourceAccessViolationError);
    // Nobody reads from this FIFO, so a plain blocking open for writing would wait here forever.
    EXPECT_EQ(writeTo(scratch.path("fifo"), "evil"), kCFURLResourceAccessViolationError);
    // The parent folder is missing, and the write reports that instead of creating it.
    EXPECT_EQ(writeTo(scratch.path("missing/file"), "x"), kCFURLResourceNotFoundError);

    EXPECT_EQ(readFile(target), "precious");
    EXPECT_FALSE(std::filesystem::exists(scratch.path("nowhere")));
    struct stat info;
    // lstat looks at the link itself; stat would follow it and describe the target.
    ASSERT_EQ(::lstat(scratch.path("link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::lstat(scratch.path("fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The one place where a failure of the file operations becomes the code the URL-access
// calls return: every kind the operations report, and what is left over.
TEST(CFURLAccess, EachFailureBeneathTheCallsBecomesItsURLCode) {
    // Pairs an errno value with the code expected for it. Several values share one code, so the
    // mapping cannot be turned round.
    const struct {
        int code;
        SInt32 url;
    } cases[] = {
        {ENOENT, kCFURLResourceNotFoundError},
        {ENOTDIR, kCFURLResourceNotFoundError},
        {EACCES, kCFURLResourceAccessViolationError},
        {EPERM, kCFURLResourceAccessViolationError}, // a link the walk refuses
        {EROFS, kCFURLResourceAccessViolationError},
        {ELOOP, kCFURLResourceAccessViolationError}, // a link at the file's place
        {EISDIR, kCFURLResourceAccessViolationError},
        {ENXIO, kCFURLResourceAccessViolationError}, // a FIFO without a reader
        {ETXTBSY, kCFURLResourceAccessViolationError},
        {EFBIG, kCFURLResourceAccessViolationError},
        {ETIMEDOUT, kCFURLTimeoutError}, // the lock not had in time
        {EAGAIN, kCFURLUnknownError},    // replaced again and again during the lock's wait
        {EIO, kCFURLUnknownError},
        {ENOSPC, kCFURLUnknownError},
        {0, kCFURLUnknownError}, // a failure that came without an errno is still one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CF::ResourceFile::URLErrorFor(Platform::Error::fromCode(c.code, "open f")), c.url)
            << std::strerror(c.code);
    }
}

TEST(CFURLAccess, ReadRefusesAnythingButASmallRegularFile) {
    ScratchFolder scratch;
    writeFile(scratch.path("target"), "data");
    ASSERT_EQ(::symlink(scratch.path("target").c_str(), scratch.path("link").c_str()), 0);
    ASSERT_EQ(::mkdir(scratch.path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(scratch.path("fifo").c_str(), 0666), 0); // no writer: must not hang
    // The limit is inclusive: a file of exactly kCFURLMaximumResourceSize bytes is read, and one
    // byte more is refused.
    writeFile(scratch.path("limit"), std::string(kCFURLMaximumResourceSize, 'a'));
    writeFile(scratch.path("oversized"), std::string(kCFURLMaximumResourceSize + 1, 'a'));

    EXPECT_EQ(readFrom(scratch.path("missing")), kCFURLResourceNotFoundError);
    EXPECT_EQ(readFrom(scratch.path("link")), kCFURLResourceAccessViolationError);
    EXPECT_EQ(readFrom(scratch.path("folder")), kCFURLResourceAccessViolationError);
    EXPECT_EQ(readFrom(scratch.path("fifo")), kCFURLResourceAccessViolationError);
    EXPECT_EQ(readFrom(scratch.path("oversized")), kCFURLResourceAccessViolationError);
    EXPECT_EQ(readFrom(scratch.path("limit")), 0);
    std::string content;
    EXPECT_EQ(readFrom(scratch.path("target"), &content), 0);
    EXPECT_EQ(content, "data");
}

} // namespace

namespace {

// The main bundle exists even without a bundle folder around the program. Its info dictionary is
// there but empty, so callers must expect a null identifier.
TEST(CFBundle, ABareProgramsMainBundleHasNoIdentifier) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CFBundleGetIdentifier(main), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(main)), 0);
}

} // namespace
