// The shared settings file between processes: readers never meet it half-written, no
// writer's change is undone by another writer, and a lock that somebody keeps for ever
// costs a bounded wait, not a hang.

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include "HeldFileLock.h"
#include "SharedFileHelpers.h"
#include "TemporaryHome.h"

#include <CoreFoundation/CFRef.h>
#include <System/ExchangeAwake.h>
#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char kAppName[] = "com.orvane.usb.velto.driver";
const std::vector<std::string> kKeys = {"BitDepth",    "Input Volume",  "Output Volume Left",
                                        "Output Mute", "Output Linked", "Output Volume Right"};

CFRef<CFStringRef> String(const std::string& text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
}

bool Set(const std::string& key, long value) {
    CFRef<CFNumberRef> number =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &value));
    return CFPreferences_SetSharedAppValue(String(key).get(), number.get(), String(kAppName).get());
}

std::optional<long> Get(CFDictionaryRef dictionary, const std::string& key) {
    auto value = static_cast<CFNumberRef>(CFDictionaryGetValue(dictionary, String(key).get()));
    long number = 0;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(value, kCFNumberLongType, &number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<long> Get(const std::string& key) {
    CFRef<CFPropertyListRef> value = CFRef<CFPropertyListRef>::adopt(
        CFPreferences_CopySharedAppValue(String(key).get(), String(kAppName).get()));
    long number = 0;
    if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberLongType, &number)) {
        return std::nullopt;
    }
    return number;
}

// Runs body in a child process of its own; the child's exit status is 0 when it held.
pid_t InChild(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body() ? 0 : 1);
    }
    return pid;
}

bool ExitedWithZero(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether process pid has the file open (it is then waiting for the lock we hold).
bool HasOpen(pid_t pid, const fs::path& file) {
    std::error_code ignored;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        if (fs::read_symlink(entry.path(), ignored) == file) {
            return true;
        }
    }
    return false;
}

// A program that writes the file without taking its lock and is in the middle of it: the
// file holds the first half of its bytes until somebody first reads it, and the whole of
// them right after.
class UnlockedWriter {
public:
    UnlockedWriter(const fs::path& file, const std::string& whole) {
        SharedFileTest::WriteAll(file, whole.substr(0, whole.size() / 2));
        fWatch.reset(::inotify_init1(IN_CLOEXEC));
        const bool watching =
            fWatch && ::inotify_add_watch(fWatch.get(), file.c_str(), IN_ACCESS) >= 0;
        fThread = std::thread([this, watching, file, whole] {
            pollfd read{fWatch.get(), POLLIN, 0};
            if (watching && ::poll(&read, 1, 10000) == 1) {
                SharedFileTest::WriteAll(file, whole);
            }
        });
    }
    ~UnlockedWriter() { fThread.join(); }

private:
    Platform::FileDescriptor fWatch;
    std::thread fThread;
};

class SharedFileConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            ASSERT_TRUE(Set(kKeys[i], static_cast<long>(i)));
        }
    }
    fs::path File() const {
        return fTree.sharedUserData() / ".config" / (std::string(kAppName) + ".plist");
    }

    TestSupport::TemporaryHome fTree;
};

} // namespace

TEST_F(SharedFileConcurrency, ReadersSeeEveryKeyAndNoWritersChangeIsLost) {
    constexpr long kRounds = 2000;
    // Each writer changes its own key, counting up; a change lost to the other writer's
    // stale copy would show as a value going back, or as a last value that is not there.
    auto writer = [](const std::string& key, long sign) {
        return InChild([key, sign] {
            for (long round = 1; round <= kRounds; ++round) {
                if (!Set(key, sign * round)) {
                    return false;
                }
            }
            return true;
        });
    };
    pid_t input = writer("Input Volume", 1);
    pid_t left = writer("Output Volume Left", -1);
    pid_t reader = InChild([] {
        long lastInput = 0;
        for (long round = 0; round < kRounds; ++round) {
            CFRef<CFMutableDictionaryRef> all = CFRef<CFMutableDictionaryRef>::adopt(
                CFPreferences_CopySharedPrefsDictionary(String(kAppName).get()));
            if (!all || CFDictionaryGetCount(all.get()) != static_cast<CFIndex>(kKeys.size())) {
                return false;
            }
            for (const std::string& key : kKeys) {
                if (!Get(all.get(), key)) {
                    return false;
                }
            }
            long seen = *Get(all.get(), "Input Volume");
            if (seen < lastInput) {
                return false;
            }
            lastInput = seen;
        }
        return true;
    });
    EXPECT_TRUE(ExitedWithZero(input)) << "a save failed";
    EXPECT_TRUE(ExitedWithZero(left)) << "a save failed";
    EXPECT_TRUE(ExitedWithZero(reader))
        << "a read met a torn file, a missing key or an undone change";
    EXPECT_EQ(Get("Input Volume"), kRounds);
    EXPECT_EQ(Get("Output Volume Left"), -kRounds);
    EXPECT_EQ(Get("BitDepth"), 0);
    EXPECT_EQ(Get("Output Volume Right"), 5);
    EXPECT_EQ(SharedFileTest::ModeOf(File()), 0666);
}

TEST_F(SharedFileConcurrency, ALockKeptForEverCostsOneBoundedWaitNotAHang) {
    const std::string before = SharedFileTest::ReadAll(File());
    {
        TestSupport::HeldFileLock stuck(File());
        ASSERT_TRUE(stuck.held());
        Clock::time_point start = Clock::now();
        EXPECT_EQ(Get("BitDepth"), std::nullopt) << "a file that cannot be read counts as missing";
        const auto firstWait = Clock::now() - start;
        EXPECT_GE(firstWait, 900ms);
        EXPECT_LT(firstWait, 3s);
        // Touching the file again at once does not wait the bound once more.
        start = Clock::now();
        EXPECT_FALSE(Set("Input Volume", 99)) << "a change that cannot take the lock fails";
        EXPECT_EQ(Get("Output Mute"), std::nullopt);
        EXPECT_LT(Clock::now() - start, 500ms);
    }
    EXPECT_EQ(SharedFileTest::ReadAll(File()), before);
    EXPECT_EQ(Get("BitDepth"), 0) << "once the holder lets go, the file reads again";
    EXPECT_TRUE(Set("Input Volume", 99));
}

TEST_F(SharedFileConcurrency, AWriterWaitingWhileTheFileIsReplacedChangesTheNewFile) {
    // The writer starts before the lock is taken, so that it shares no descriptor (and so
    // no lock) with this process, and goes when told.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    Platform::FileDescriptor tell(go[1]);
    pid_t writer = InChild([&go] {
        char byte = 0;
        return ::read(go[0], &byte, 1) == 1 && Set("Output Mute", 1);
    });
    ::close(go[0]);
    {
        TestSupport::HeldFileLock replacing(File());
        ASSERT_TRUE(replacing.held());
        ASSERT_EQ(::write(tell.get(), "g", 1), 1);
        const Clock::time_point deadline = Clock::now() + 500ms;
        while (!HasOpen(writer, File()) && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        // As plutil -convert does for the file's owner: a new file renamed into place.
        const fs::path replacement = File().string() + ".new";
        SharedFileTest::WriteAll(replacement,
                                 SharedFileTest::PlistWith("<dict>\n\t<key>BitDepth</key>\n\t"
                                                           "<integer>7</integer>\n</dict>\n"));
        fs::rename(replacement, File());
    }
    ASSERT_TRUE(ExitedWithZero(writer));
    EXPECT_EQ(Get("BitDepth"), 7) << "the change was made to the file that replaced the old one";
    EXPECT_EQ(Get("Output Mute"), 1);
}

TEST_F(SharedFileConcurrency, AFileThatAWriterWithoutTheLockIsFinishingIsReadOnceMore) {
    const std::string whole = SharedFileTest::ReadAll(File());
    {
        UnlockedWriter finishing(File(), whole);
        EXPECT_EQ(Get("Output Volume Right"), 5) << "a lookup looks again";
    }
    {
        UnlockedWriter finishing(File(), whole);
        EXPECT_TRUE(Set("Output Mute", 1));
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        EXPECT_EQ(Get(kKeys[i]), kKeys[i] == "Output Mute" ? 1 : static_cast<long>(i))
            << "a change looked again and kept " << kKeys[i];
    }
}

// Half-written and left so long that the read of it is kept, in a run-loop callout, which
// holds one version of the file for its reads: the look after the wait still reads the
// file as the writer has finished it.
TEST_F(SharedFileConcurrency, AHalfWrittenFileLeftAWhileIsReadOnceMoreInACallout) {
    const std::string whole = SharedFileTest::ReadAll(File());
    UnlockedWriter finishing(File(), whole);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Platform::ExchangeAwake callout;
    EXPECT_EQ(Get("Output Volume Right"), 5);
}

namespace {

// Descriptors of this process open on file.
int OpenCount(const fs::path& file) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        count += fs::read_symlink(entry.path(), ignored) == file ? 1 : 0;
    }
    return count;
}

CFRef<CFMutableDictionaryRef> DictionaryWith(const std::string& key, long value) {
    CFRef<CFMutableDictionaryRef> dictionary =
        CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRef<CFNumberRef> number =
        CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberLongType, &value));
    CFDictionarySetValue(dictionary.get(), String(key).get(), number.get());
    return dictionary;
}

} // namespace

// The file-creation mask is the whole process's: while a change waits for the lock, the
// pane's other threads still make their files under the mask they always had.
TEST_F(SharedFileConcurrency, AWaitingChangeLeavesOtherThreadsFilesUnderTheirMask) {
    struct Case {
        const char* writer;
        std::function<bool()> change;
    } cases[] = {
        {"one value", [] { return Set("Output Mute", 1); }},
        {"a merge",
         [] {
             return CFPreferences_MergeSharedAppValues(DictionaryWith("Output Mute", 1).get(),
                                                       nullptr, String(kAppName).get());
         }},
        {"the whole dictionary",
         [] {
             return CFPreferences_SetSharedPrefsDictionary(DictionaryWith("Output Mute", 1).get(),
                                                           String(kAppName).get());
         }},
    };
    const mode_t mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        const fs::path other = fTree.platformRoot() / "other-thread.txt";
        fs::remove(other);
        std::optional<std::thread> changer;
        bool changed = false;
        {
            TestSupport::HeldFileLock holder(File());
            ASSERT_TRUE(holder.held());
            changer.emplace([&] { changed = c.change(); });
            // The changer has the file open once it waits for the lock we hold.
            const Clock::time_point deadline = Clock::now() + 900ms;
            while (OpenCount(File()) < 2 && Clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_EQ(OpenCount(File()), 2) << "the change is waiting";
            Platform::FileDescriptor made(
                ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            EXPECT_TRUE(made);
            EXPECT_EQ(SharedFileTest::ModeOf(other), 0644u) << "made under the thread's mask";
        }
        changer->join();
        EXPECT_TRUE(changed);
        EXPECT_EQ(Get("Output Mute"), 1);
        EXPECT_EQ(SharedFileTest::ModeOf(File()), 0666u) << "the shared file keeps its rights";
    }
    EXPECT_EQ(::umask(mask), 022u);
}
