// A file read again while it is unchanged is served from the copy kept at its last read;
// every change of its bytes, however it was made, is read anew.

#include "CFTestSupport.h"
#include "HeldFileLock.h"

#include <System/ExchangeAwake.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using namespace CFTest;
using namespace std::chrono_literals;

// Longer than a change must lie before a read for the read to be kept (30 ms).
constexpr auto kSettled = 40ms;

// The file's bytes as the URL-access read gives them, or "(failed)".
std::string Read(const std::string& path) {
    CFRef<CFURLRef> url = fileURL(path);
    CFDataRef data = nullptr;
    SInt32 error = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(nullptr, url.get(), &data, nullptr, nullptr,
                                                  &error)) {
        return "(failed)";
    }
    CFRef<CFDataRef> owned = CFRef<CFDataRef>::adopt(data);
    return bytesOf(owned.get());
}

// Waits until the file's last change lies far enough back for a read to be kept.
void WaitUntilSettled(const std::string& path) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_ctim.tv_sec) +
            std::chrono::nanoseconds(status.st_ctim.tv_nsec)));
    std::this_thread::sleep_until(changed + kSettled);
}

// Runs change with the file's modification time put back afterwards, as a writer that
// copies times (or lands within one clock tick) leaves it.
void KeepingModificationTime(const std::string& path, const std::function<void()>& change) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    change();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Change {
    const char* name;
    bool settledFirst; // the first read was kept
    std::function<void(const ScratchFolder&, const std::string&)> make;
    const char* expected;
};

TEST(CFURLKeptRead, AnyChangeOfTheFileIsReadAnew) {
    const Change changes[] = {
        {"rewritten in place, same size", true,
         [](const ScratchFolder&, const std::string& path) { writeFile(path, "version 2"); },
         "version 2"},
        {"rewritten in place, same size, same modification time", true,
         [](const ScratchFolder&, const std::string& path) {
             KeepingModificationTime(path, [&] { writeFile(path, "version 2"); });
         },
         "version 2"},
        {"replaced by rename, same size, same modification time", true,
         [](const ScratchFolder& scratch, const std::string& path) {
             const std::string next = scratch.path("next");
             writeFile(next, "version 2");
             struct stat before {};
             ASSERT_EQ(::stat(path.c_str(), &before), 0);
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
             ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
         },
         "version 2"},
        {"moved away, a link to it in its place", true,
         [](const ScratchFolder& scratch, const std::string& path) {
             ASSERT_EQ(std::rename(path.c_str(), scratch.path("moved").c_str()), 0);
             ASSERT_EQ(::symlink(scratch.path("moved").c_str(), path.c_str()), 0);
         },
         "(failed)"},
        {"removed", true,
         [](const ScratchFolder&, const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
         },
         "(failed)"},
        // Just written, so a second write may carry the same change time: not kept.
        {"rewritten within the same tick", false,
         [](const ScratchFolder&, const std::string& path) {
             KeepingModificationTime(path, [&] { writeFile(path, "version 2"); });
         },
         "version 2"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        ScratchFolder scratch;
        const std::string path = scratch.path("settings.plist");
        writeFile(path, "version 1");
        if (change.settledFirst) {
            WaitUntilSettled(path);
        }
        ASSERT_EQ(Read(path), "version 1");
        change.make(scratch, path);
        EXPECT_EQ(Read(path), change.expected);
    }
}

TEST(CFURLKeptRead, AnUnchangedFileIsServedWithoutWaitingForItsLock) {
    ScratchFolder scratch;
    const std::string path = scratch.path("settings.plist");
    writeFile(path, "version 1");
    WaitUntilSettled(path);
    ASSERT_EQ(Read(path), "version 1");

    // A holder that has not changed the file yet: what it holds is still this version.
    // Reading the file itself would wait out the lock's bound and fail.
    TestSupport::HeldFileLock holder(path);
    ASSERT_TRUE(holder.held());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(path), "version 1");
    EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
}

// One callout's reads of a file give one version, whatever another program writes in
// between; this process's own writes are read back at once.
TEST(CFURLKeptRead, OneCalloutSeesOneVersionAndItsOwnWrites) {
    ScratchFolder scratch;
    const std::string path = scratch.path("settings.plist");
    writeFile(path, "version 1");
    WaitUntilSettled(path);
    {
        Platform::ExchangeAwake callout;
        EXPECT_EQ(Read(path), "version 1");
        writeFile(path, "version 2"); // another writer, not through these calls
        EXPECT_EQ(Read(path), "version 1");
        {
            Platform::ExchangeAwake nested;
            EXPECT_EQ(Read(path), "version 2") << "a nested callout looks again";
        }
        SInt32 error = 0;
        ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(
            fileURL(path).get(), dataOf("version 3").get(), nullptr, &error));
        EXPECT_EQ(Read(path), "version 3");
    }
    writeFile(path, "version 4");
    EXPECT_EQ(Read(path), "version 4") << "the next callout looks again";
}

} // namespace
