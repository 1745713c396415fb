// The daemon under wear: many arrivals, bad settings files, a simulator that goes away.

#include "DaemonWorld.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;
using namespace TestSupport;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Only the limit on memory growth depends on this; threads and descriptors are compared in either
// build.
constexpr bool kSanitized = true; // the sanitizers' own allocators make memory grow
#else
constexpr bool kSanitized = false;
#endif

struct Usage {
    size_t threads = 0;
    size_t descriptors = 0;
    long residentKiB = 0;
};

// Errors end the count instead of throwing: a folder that can't be opened, such as that of a
// process that has exited, counts as 0.
size_t EntriesIn(const fs::path& folder) {
    size_t n = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(folder, error); it != fs::directory_iterator();
         it.increment(error)) {
        ++n;
    }
    return n;
}

Usage UsageOf(pid_t pid) {
    fs::path proc = "/proc/" + std::to_string(pid);
    Usage usage{EntriesIn(proc / "task"), EntriesIn(proc / "fd"), 0};
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        // The label is 6 characters long; atol skips the blanks after it and stops at the unit, so
        // "VmRSS:    5120 kB" gives 5120. Without such a line the value stays 0.
        if (line.rfind("VmRSS:", 0) == 0) {
            usage.residentKiB = std::atol(line.c_str() + 6);
        }
    }
    return usage;
}

// User and system time the process has spent, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold blanks or a closing parenthesis, so the
    // fields are split only after the last one. The 2 skips that parenthesis and the blank behind
    // it.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    // Counting starts at 3 because the process ID and the name were cut off; user time is field 14
    // and system time field 15.
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::atol(field.c_str());
        } else if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// Waits for the push before detaching, so that the daemon has really handled the arrival. A failed
// ASSERT leaves only this function, so a caller that loops has to ask HasFatalFailure to stop
// early.
void ArriveAndLeave(DaemonWorld& world) {
    uint32_t id = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(id, 1));
    world.sim().detach(id);
}

} // namespace

TEST(DaemonRobustness, AThousandArrivalsAndDeparturesLeaveThreadsDescriptorsAndMemoryFlat) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    pid_t pid = world.daemon().pid();
    for (int i = 0; i < 20; ++i) {
        ArriveAndLeave(world);
    }
    // At rest: the listener of the last connection has ended with its device, and a
    // sanitizer has started whatever thread of its own it keeps.
    std::this_thread::sleep_for(300ms);
    Usage before = UsageOf(pid);

    for (int i = 0; i < 1000 && !HasFatalFailure(); ++i) {
        ArriveAndLeave(world);
    }
    // Polled, because the last listener ends some time after its device is detached.
    ASSERT_TRUE(DaemonWorld::waitUntil([&] { return UsageOf(pid).threads == before.threads; }));
    EXPECT_TRUE(
        DaemonWorld::waitUntil([&] { return UsageOf(pid).descriptors == before.descriptors; }, 2s))
        << UsageOf(pid).descriptors << " descriptors, " << before.descriptors << " before";
    Usage after = UsageOf(pid);
    std::printf("resident memory: %ld KiB after warm-up, %ld KiB after 1000 arrivals\n",
                before.residentKiB, after.residentKiB);
    RecordProperty("rss_kib_before", static_cast<int>(before.residentKiB));
    RecordProperty("rss_kib_after", static_cast<int>(after.residentKiB));
    // 512 KiB over 1000 arrivals is about half a KiB each: losing 1 KiB per arrival would add some
    // 1000 KiB and fail.
    if (!kSanitized) {
        EXPECT_LE(after.residentKiB - before.residentKiB, 512) << "memory grows with arrivals";
    }
    // Under AddressSanitizer a leak fails the daemon's exit here.
    EXPECT_TRUE(world.stopDaemon()) << world.daemon().errorOutput();
}

namespace {

struct BadFile {
    const char* name;
    void (*plant)(DaemonWorld&);
    // The sixth value is the bit depth and the last the not-loaded flag. An Input Volume of 40000
    // doesn't fit 16 signed bits and leaves 40000 - 65536 = -25536 in the first value. With Output
    // Mute missing, the 2048 and -256 read before it stay, and the third value is the default 0
    // instead of -512.
    std::vector<int64_t> record; // what the load rules leave in the record
};

// The settings themselves are good; the padding of 1100 * 1024 = 1126400 bytes takes the file past
// 1048576, so its size alone is the reason for the defaults.
void WriteBig(DaemonWorld& world) {
    auto entries = SavedSettings(0, 2048, -256, 1, 0, -512);
    entries.push_back({"Padding", "<string>" + std::string(1100 * 1024, 'x') + "</string>"});
    world.writeSettingsFile(SettingsXml(entries));
}

// The target holds good settings, so defaults in the record show that the link was not followed.
void PlantSymlink(DaemonWorld& world) {
    fs::path elsewhere = world.home().tree() / "elsewhere.plist";
    std::ofstream(elsewhere) << SettingsXml(SavedSettings(0, 2048, -256, 1, 0, -512));
    fs::create_directories(world.settingsPath().parent_path());
    fs::create_symlink(elsewhere, world.settingsPath());
}

// Nothing ever writes to the pipe, so an ordinary blocking open for reading would hang the daemon
// and no push would come.
void PlantFifo(DaemonWorld& world) {
    fs::create_directories(world.settingsPath().parent_path());
    ::mkfifo(world.settingsPath().c_str(), 0666);
}

void PlantFolder(DaemonWorld& world) {
    fs::create_directories(world.settingsPath());
}

std::string Without(const std::string& key) {
    auto entries = SavedSettings(0, 2048, -256, 1, 0, -512);
    std::erase_if(entries, [&](const auto& e) { return e.first == key; });
    return SettingsXml(entries);
}

// The value is a whole XML element, tags included, which lets a case change the type as well as
// the number. A key that isn't present leaves the good settings unchanged.
std::string With(const std::string& key, const std::string& value) {
    auto entries = SavedSettings(0, 2048, -256, 1, 0, -512);
    for (auto& e : entries) {
        if (e.first == key) {
            e.second = value;
        }
    }
    return SettingsXml(entries);
}

// How the rules read each file: a key that fails ends the load, its field keeps what the
// conversion left, later fields keep the defaults, and the not-loaded flag is set.
const BadFile kBadFiles[] = {
    {"not a property list", [](DaemonWorld& w) { w.writeSettingsFile("BitDepth=0\n"); },
     kDefaultsNotLoaded},
    {"cut short",
     [](DaemonWorld& w) {
         std::string xml = SettingsXml(SavedSettings(0, 2048, -256, 1, 0, -512));
         w.writeSettingsFile(xml.substr(0, xml.size() / 2));
     },
     kDefaultsNotLoaded},
    {"an array at the top",
     [](DaemonWorld& w) {
         w.writeSettingsFile("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
                             "version=\"1.0\">\n<array>\n\t<integer>0</integer>\n</array>\n"
                             "</plist>\n");
     },
     kDefaultsNotLoaded},
    {"BitDepth a string",
     [](DaemonWorld& w) { w.writeSettingsFile(With("BitDepth", "<string>0</string>")); },
     kDefaultsNotLoaded},
    {"Input Volume a string",
     [](DaemonWorld& w) { w.writeSettingsFile(With("Input Volume", "<string>2048</string>")); },
     {1152, 0, 0, 0, 1, 0, 1}},
    {"Output Mute missing",
     [](DaemonWorld& w) { w.writeSettingsFile(Without("Output Mute")); },
     {2048, -256, 0, 0, 1, 0, 1}},
    {"BitDepth too wide",
     [](DaemonWorld& w) { w.writeSettingsFile(With("BitDepth", Integer(255))); },
     {1152, 0, 0, 0, 1, 255, 1}},
    {"Input Volume too wide",
     [](DaemonWorld& w) { w.writeSettingsFile(With("Input Volume", Integer(40000))); },
     {-25536, 0, 0, 0, 1, 0, 1}},
    {"over a mebibyte", WriteBig, kDefaultsNotLoaded},
    {"a symbolic link", PlantSymlink, kDefaultsNotLoaded},
    {"a named pipe", PlantFifo, kDefaultsNotLoaded},
    {"a folder", PlantFolder, kDefaultsNotLoaded},
};

} // namespace

TEST(DaemonRobustness, BadSettingsFilesGiveTheRecordTheLoadRulesMakeAndAreLeftAsTheyWere) {
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        DaemonWorld world;
        bad.plant(world);
        // Looks at the entry itself, not at what a link points to, so that a link replaced by a
        // regular file would be noticed below.
        fs::file_status planted = fs::symlink_status(world.settingsPath());
        std::string content;
        // Only regular files are read: opening the pipe here would block the test, as it has no
        // writer.
        if (fs::is_regular_file(planted)) {
            std::ifstream in(world.settingsPath(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        uint32_t id = world.sim().attach();
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.waitForPushes(id, 1));
        EXPECT_EQ(world.record(id), bad.record);
        EXPECT_TRUE(world.stopDaemon()) << "exit status, crash or leak";

        EXPECT_EQ(fs::symlink_status(world.settingsPath()).type(), planted.type());
        if (fs::is_regular_file(planted)) {
            std::ifstream in(world.settingsPath(), std::ios::binary);
            EXPECT_EQ(
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                content);
        }
    }
}

// With the simulator gone the daemon keeps running without spinning, and still stops in
// order; it does not find a simulator that comes back.
TEST(DaemonRobustness, TheSimulatorGoingAwayNeitherCrashesNorSpinsTheDaemon) {
    DaemonWorld world;
    uint32_t id = world.sim().attach();
    ASSERT_TRUE(world.startDaemon());
    ASSERT_TRUE(world.waitForPushes(id, 1));
    pid_t pid = world.daemon().pid();

    world.simulator().kill();
    std::this_thread::sleep_for(200ms);
    // The 200 ms before this let the daemon get over the loss, so that the steady state is what
    // gets measured.
    long ticksBefore = CpuTicks(pid);
    std::this_thread::sleep_for(3s);
    long spent = CpuTicks(pid) - ticksBefore;
    EXPECT_TRUE(world.daemon().running());
    // At 100 ticks per second the limit is 100 / 20 = 5 ticks, which is 50 ms.
    EXPECT_LE(spent, sysconf(_SC_CLK_TCK) / 20) << "more than 50 ms of processor in 3 s";
    EXPECT_TRUE(world.stopDaemon()) << world.daemon().errorOutput();
}
