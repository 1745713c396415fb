/*
 * Exercises reading, changing, merging and replacing a preferences file that all users share,
 * against a throwaway folder tree. Tests go through the CFPreferences shared calls and then look
 * at the result from outside: the file's bytes, its mode, or a fresh lookup. The first tests cover
 * creation, removal and rights, the middle ones damaged files and unusable identifiers, and the
 * last ones which version of the file a lookup sees. Two tests need a second process, one started
 * from inside a bundle and one forked as a rival writer.
 */
#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include "ChildProcess.h"
#include "SharedFileHelpers.h"
#include "TemporaryHome.h"

#include <CoreFoundation/CFRef.h>
#include <System/ExchangeAwake.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace SharedFileTest;

namespace {

// Doubles as the file's name: the tests expect the values of an application under its identifier
// plus ".plist".
constexpr const char kAppName[] = "com.orvane.test.shared";

// Returns an owning reference, so String(x).get() may be passed straight into a call: the
// temporary lives until the full expression ends. Keeping the bare pointer beyond that statement
// would leave it dangling.
CFRef<CFStringRef> String(const std::string& text) {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8));
}

CFRef<CFNumberRef> Number(int value) {
    return CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &value));
}

// The integer under key, or -9999 when there is none.
long IntegerUnder(const char* key, CFStringRef applicationID) {
    CFRef<CFPropertyListRef> value = CFRef<CFPropertyListRef>::adopt(
        CFPreferences_CopySharedAppValue(String(key).get(), applicationID));
    // Stays at -9999 for a value of another type too, so a test that expects -9999 cannot tell
    // "absent" from "not a number". The values stored here must avoid that number.
    long number = -9999;
    if (value && CFGetTypeID(value.get()) == CFNumberGetTypeID()) {
        CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberLongType, &number);
    }
    return number;
}

// GoogleTest builds a new fixture for each test, so each starts with its own tree and no test sees
// a file written by another. FileOf spells out the expected location independently of the library,
// which makes a change of location show up as a failure.
class SharedAppValue : public ::testing::Test {
protected:
    fs::path FileOf(const std::string& name) const {
        return fTree.sharedUserData() / ".config" / (name + ".plist");
    }
    fs::path File() const { return FileOf(kAppName); }
    CFStringRef App() const { return fApp.get(); }

    bool Set(const char* key, int value) {
        return CFPreferences_SetSharedAppValue(String(key).get(), Number(value).get(), App());
    }
    // Gives -1 when the call returns no dictionary at all and 0 when it returns an empty one. The
    // two differ: an unreadable file yields an empty dictionary, an unusable identifier yields
    // null.
    CFIndex CountOfWholeFile() {
        CFRef<CFMutableDictionaryRef> all =
            CFRef<CFMutableDictionaryRef>::adopt(CFPreferences_CopySharedPrefsDictionary(App()));
        return all ? CFDictionaryGetCount(all.get()) : -1;
    }

    TestSupport::TemporaryHome fTree;
    CFRef<CFStringRef> fApp = String(kAppName);
};

TEST_F(SharedAppValue, NoFileYet) {
    EXPECT_EQ(CFPreferences_CopySharedAppValue(String("Volume").get(), App()), nullptr);

    CFRef<CFMutableDictionaryRef> all =
        CFRef<CFMutableDictionaryRef>::adopt(CFPreferences_CopySharedPrefsDictionary(App()));
    ASSERT_TRUE(all);
    EXPECT_EQ(CFDictionaryGetCount(all.get()), 0);
    CFDictionarySetValue(all.get(), String("k").get(), Number(1).get()); // mutable
    // Neither the reads nor the change to the returned copy may bring the file into being.
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(SharedAppValue, FirstChangeMakesFoldersAndFileForEveryUser) {
    // A mask that would show if it were applied: 0666 under 027 would come out as 0640, and 0777
    // as 0750.
    mode_t old = ::umask(027);
    ASSERT_TRUE(Set("Volume", -256));
    // umask can only be read by setting it, so this one call both reports the mask the library
    // left behind and puts back the test program's own.
    EXPECT_EQ(::umask(old), 027u) << "mask restored";

    EXPECT_EQ(ModeOf(fTree.sharedUserData()), 01777u);
    // mkdir(07777) under mask 0: the kernel keeps the sticky bit, never set-ID bits.
    EXPECT_EQ(ModeOf(fTree.sharedUserData() / ".config"), 01777u);
    EXPECT_EQ(ModeOf(File()), 0666u);
    EXPECT_EQ(ReadAll(File()), PlistWith("<dict>\n\t<key>Volume</key>\n\t<integer>-256</integer>\n"
                                         "</dict>\n"));
    EXPECT_EQ(IntegerUnder("Volume", App()), -256);
}

// Whichever call makes them, the folders and the file are every user's, whatever the
// caller's mask, and the mask is never changed on the way.
TEST_F(SharedAppValue, EveryWriterMakesTheFileForEveryUserAndLeavesTheMask) {
    CFRef<CFMutableDictionaryRef> values =
        CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(values.get(), String("Volume").get(), Number(1).get());
    struct Case {
        const char* writer;
        std::function<bool()> write;
    } cases[] = {
        {"one value", [&] { return Set("Volume", 1); }},
        {"a merge",
         [&] { return CFPreferences_MergeSharedAppValues(nullptr, values.get(), App()); }},
        {"the whole dictionary",
         [&] { return CFPreferences_SetSharedPrefsDictionary(values.get(), App()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        // Starting without the folder makes each writer create both folder and file. Otherwise the
        // second and third would find the first one's file, already 0666, and prove nothing about
        // themselves.
        fs::remove_all(fTree.sharedUserData() / ".config");
        // The strictest mask towards other users: if it were applied, the file would end up 0600
        // and closed to them.
        mode_t old = ::umask(077);
        ASSERT_TRUE(c.write());
        EXPECT_EQ(::umask(old), 077u);
        EXPECT_EQ(ModeOf(fTree.sharedUserData() / ".config"), 01777u);
        EXPECT_EQ(ModeOf(File()), 0666u);
        EXPECT_EQ(IntegerUnder("Volume", App()), 1);
    }
}

// Removing a key that was never there counts as success, and still creates the file.
TEST_F(SharedAppValue, RemovingFromAMissingFileWritesAnEmptyDictionary) {
    EXPECT_TRUE(CFPreferences_SetSharedAppValue(String("Volume").get(), nullptr, App()));
    EXPECT_EQ(ReadAll(File()), PlistWith("<dict/>\n"));
}

TEST_F(SharedAppValue, ChangesKeepTheOtherEntriesAndRemoveOnNull) {
    ASSERT_TRUE(Set("A", 1));
    ASSERT_TRUE(Set("B", 2));
    ASSERT_TRUE(Set("A", 3));
    EXPECT_EQ(IntegerUnder("A", App()), 3);
    EXPECT_EQ(IntegerUnder("B", App()), 2);
    // A null value means removal. Of A=1, B=2, A=3 only B is left after this, hence the count of 1
    // below.
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(String("A").get(), nullptr, App()));
    EXPECT_EQ(IntegerUnder("A", App()), -9999);
    EXPECT_EQ(CountOfWholeFile(), 1);
}

TEST_F(SharedAppValue, ExistingParentFoldersAreNoError) {
    fs::create_directories(fTree.sharedUserData() / ".config");
    // Deliberately differs from the 01777 a newly made folder gets, so the check below shows that
    // a folder already there keeps the rights its owner chose.
    fs::permissions(fTree.sharedUserData() / ".config", fs::perms(0755));
    EXPECT_TRUE(Set("Volume", 1));
    EXPECT_EQ(ModeOf(fTree.sharedUserData() / ".config"), 0755u);
    EXPECT_TRUE(Set("Volume", 2));
    EXPECT_EQ(IntegerUnder("Volume", App()), 2);
}

TEST_F(SharedAppValue, AFolderThatCannotBeMadeFailsAndLeavesTheMaskAlone) {
    // A file where the preferences folder would go.
    WriteAll(fTree.sharedUserData() / ".config", "not a folder");
    mode_t old = ::umask(022);
    EXPECT_FALSE(Set("Volume", 1));
    EXPECT_EQ(::umask(old), 022u);
    EXPECT_EQ(ReadAll(fTree.sharedUserData() / ".config"), "not a folder");
}

TEST_F(SharedAppValue, WholeFileRoundTripAndNullDictionary) {
    CFRef<CFMutableDictionaryRef> dictionary =
        CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(dictionary.get(), String("X").get(), Number(7).get());
    ASSERT_TRUE(CFPreferences_SetSharedPrefsDictionary(dictionary.get(), App()));
    // Kept as the reference for the null call below, which has to fail without emptying or
    // rewriting the file.
    std::string written = ReadAll(File());

    EXPECT_FALSE(CFPreferences_SetSharedPrefsDictionary(nullptr, App()));
    EXPECT_EQ(ReadAll(File()), written);
    EXPECT_EQ(IntegerUnder("X", App()), 7);
}

TEST_F(SharedAppValue, NullKeyLooksNothingUp) {
    EXPECT_EQ(CFPreferences_CopySharedAppValue(nullptr, App()), nullptr);
    EXPECT_FALSE(CFPreferences_SetSharedAppValue(nullptr, Number(1).get(), App()));
    // Not even the folders were looked for.
    EXPECT_FALSE(fs::exists(fTree.sharedUserData()));
}

// Each bad file: nothing read from it, the next change replaces it with a dictionary of
// one entry (or, where something other than a regular file stands, fails and leaves it),
// and no other file changes.
TEST_F(SharedAppValue, BadFilesReadAsMissing) {
    // Well-formed but nested 600 arrays deep, so only the depth, or the array at the top, can make
    // it unacceptable.
    std::string deep;
    for (int i = 0; i < 600; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i < 600; ++i) {
        deep += "</array>";
    }
    // Each entity repeats the one before ten times, so the few bytes of &e; stand for 10,000
    // copies of a. Size on disk alone does not reveal such a file.
    const std::string bomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        "]>\n<plist version=\"1.0\"><dict><key>Volume</key><string>&e;</string></dict></plist>\n";
    const std::string valid = PlistWith("<dict>\n\t<key>Volume</key>\n\t<integer>5</integer>\n"
                                        "</dict>\n");
    // Correct in everything but length: the padding is 1100 * 1024 = 1,126,400 bytes, a little
    // over 1 MiB. It holds Volume = 5, so a reader that accepted it would return 5 instead of
    // -9999.
    std::string oversized = PlistWith("<dict>\n\t<key>Volume</key>\n\t<integer>5</integer>\n"
                                      "\t<key>Pad</key>\n\t<string>" +
                                      std::string(1100 * 1024, 'x') + "</string>\n</dict>\n");
    struct Case {
        const char* name;
        std::string content; // empty: see kind
        enum Kind { kFile, kLink, kFolder } kind;
    } cases[] = {
        {"array at the top", PlistWith("<array>\n\t<integer>1</integer>\n</array>\n"), Case::kFile},
        {"not XML", "Volume = 5;\n", Case::kFile},
        {"truncated", valid.substr(0, valid.size() / 2), Case::kFile},
        {"empty", "", Case::kFile},
        {"deep nesting", PlistWith(deep + "\n"), Case::kFile},
        {"entity bomb", bomb, Case::kFile},
        {"oversized", oversized, Case::kFile},
        {"link to a good file", "", Case::kLink},
        {"folder", "", Case::kFolder},
    };
    // Lies in the same folder as the bad file, to catch a replacement that touches more than its
    // own file.
    const fs::path neighbour = FileOf("com.orvane.test.neighbour");
    const fs::path linkTarget = fTree.tree() / "elsewhere.plist";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous round left, be it file, link or folder. For a link,
        // remove_all deletes the link itself and not its target.
        fs::remove_all(File());
        WriteAll(neighbour, valid);
        WriteAll(linkTarget, valid);
        if (c.kind == Case::kFile) {
            WriteAll(File(), c.content);
        } else if (c.kind == Case::kLink) {
            fs::create_symlink(linkTarget, File());
        } else {
            fs::create_directories(File());
        }

        // For the link this shows that it is not followed, since its target holds Volume = 5.
        EXPECT_EQ(IntegerUnder("Volume", App()), -9999);
        EXPECT_EQ(CountOfWholeFile(), 0);

        bool changed = Set("New", 1);
        if (c.kind == Case::kFile) {
            EXPECT_TRUE(changed);
            // Exactly one entry: nothing of the old content, such as the oversized file's Volume
            // and Pad, is carried over into the replacement.
            EXPECT_EQ(CountOfWholeFile(), 1);
            EXPECT_EQ(IntegerUnder("New", App()), 1);
        } else {
            EXPECT_FALSE(changed);
            // Comparing with the kind covers both cases in two lines: a link must still be a link,
            // a folder still a folder. symlink_status looks at the entry itself, so a link
            // replaced by a folder, or the reverse, would be noticed.
            EXPECT_EQ(c.kind == Case::kLink, fs::is_symlink(File()));
            EXPECT_EQ(c.kind == Case::kFolder, fs::is_directory(fs::symlink_status(File())));
        }
        EXPECT_EQ(ReadAll(neighbour), valid);
        EXPECT_EQ(ReadAll(linkTarget), valid);
    }
}

// All four calls must refuse an identifier too long to become a file name, and none may leave a
// file under a shortened name.
TEST_F(SharedAppValue, IdentifiersThatCannotNameAFile) {
    struct Case {
        const char* name;
        std::string identifier;
    } cases[] = {
        {"1024 bytes of UTF-8", std::string(1024, 'a')},
        {"1024 bytes of two-byte characters",
         [] {
             // 512 characters of two bytes each make 1024 bytes. A length check that counted
             // characters would see only 512.
             std::string s;
             for (int i = 0; i < 512; ++i) {
                 s += "\xC3\xA9";
             }
             return s;
         }()},
        {"fits alone, not in the path", std::string(1000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFRef<CFStringRef> app = String(c.identifier);
        ASSERT_TRUE(app);
        EXPECT_EQ(CFPreferences_CopySharedAppValue(String("Volume").get(), app.get()), nullptr);
        EXPECT_FALSE(
            CFPreferences_SetSharedAppValue(String("Volume").get(), Number(1).get(), app.get()));
        // Null, not the empty dictionary a missing file gives: the caller can tell that there is
        // no place to save to.
        EXPECT_EQ(CFPreferences_CopySharedPrefsDictionary(app.get()), nullptr);
        CFRef<CFMutableDictionaryRef> empty =
            CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
                nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        EXPECT_FALSE(CFPreferences_SetSharedPrefsDictionary(empty.get(), app.get()));
    }
    // The folder may or may not have been made before the failure; both are accepted so long as it
    // holds nothing. Existence is asked first because is_empty throws on a missing path.
    EXPECT_TRUE(!fs::exists(fTree.sharedUserData() / ".config") ||
                fs::is_empty(fTree.sharedUserData() / ".config"));
}

TEST_F(SharedAppValue, CurrentApplicationWithoutBundleIdentifierFails) {
    // A test program is no bundle, so it has no identifier.
    CFStringRef current = kCFPreferencesCurrentApplication;
    EXPECT_EQ(CFPreferences_CopySharedAppValue(String("Volume").get(), current), nullptr);
    EXPECT_FALSE(CFPreferences_SetSharedAppValue(String("Volume").get(), Number(1).get(), current));
    EXPECT_EQ(CFPreferences_CopySharedPrefsDictionary(current), nullptr);
    EXPECT_FALSE(fs::exists(fTree.sharedUserData() / ".config"));
}

// Run again from inside a bundle (see below): writes through the main bundle's identifier.
TEST_F(SharedAppValue, CurrentApplicationResolvesThroughTheMainBundle) {
    // The test runs twice. The parent run finds the variable unset and goes on to build a bundle;
    // the child run, started from that bundle, finds it set, does the write and returns before it
    // could start a child of its own.
    if (const char* parentTree = std::getenv("VELTO_BUNDLED_CHILD")) {
        // The parent's tree, not this process's own fresh one.
        ::setenv("HOME", (fs::path(parentTree) / "home").c_str(), 1);
        ::setenv("PLATFORM_ROOT", (fs::path(parentTree) / "root").c_str(), 1);
        EXPECT_TRUE(CFPreferences_SetSharedAppValue(String("Volume").get(), Number(42).get(),
                                                    kCFPreferencesCurrentApplication));
        return;
    }
    const fs::path bundle = fTree.tree() / "Probe.app";
    fs::create_directories(bundle / "Contents/MacOS");
    WriteAll(
        bundle / "Contents/Info.plist",
        PlistWith("<dict>\n\t<key>CFBundleExecutable</key>\n\t<string>probe</string>\n"
                  "\t<key>CFBundleIdentifier</key>\n\t<string>com.orvane.test.bundled</string>\n"
                  "</dict>\n"));
    const fs::path probe = bundle / "Contents/MacOS/probe";
    // A real copy, because the main bundle is found from where the running executable lies. The
    // link in /proc is resolved first to get the test program's own path.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), probe);

    TestSupport::ChildProcess child;
    // The filter keeps the child to this one test, and the variable hands it the parent's tree,
    // where the parent can then look for the result.
    ASSERT_TRUE(child.start(
        {probe.string(),
         "--gtest_filter=SharedAppValue.CurrentApplicationResolvesThroughTheMainBundle"},
        {{"VELTO_BUNDLED_CHILD", fTree.tree().string()}}));
    EXPECT_TRUE(child.exitedWith(0, std::chrono::seconds(30)));
    // Read under the explicit identifier, so 42 turns up only if the child's "current application"
    // resolved to the name in Info.plist.
    EXPECT_EQ(IntegerUnder("Volume", String("com.orvane.test.bundled").get()), 42);
}

} // namespace

namespace {

// The file's modification and change times put back as they were, as when a second write
// lands within the clock tick of the first.
void KeepTimes(const fs::path& file, const std::function<void()>& change) {
    // Returns void because the ASSERT macros leave the function with a plain return. If stat
    // fails, the change is not made at all.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    change();
    // The order is fixed by utimensat: access time first, then modification time, both to the
    // nanosecond.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

} // namespace

// A settings load looks up six keys in a row: the file is read for each, but parsed once,
// so every key of the load comes from one parse; any change to its bytes is seen at the
// next lookup, whatever its times say.
TEST_F(SharedAppValue, LookupsInAnUnchangedFileShareOneParseAndAChangeIsSeenAtOnce) {
    // 100 later becomes 101, also three digits, so the file's length stays the same.
    ASSERT_TRUE(Set("Input", 100));
    ASSERT_TRUE(Set("Output", 200));
    CFRef<CFPropertyListRef> first = CFRef<CFPropertyListRef>::adopt(
        CFPreferences_CopySharedAppValue(String("Input").get(), App()));
    CFRef<CFPropertyListRef> again = CFRef<CFPropertyListRef>::adopt(
        CFPreferences_CopySharedAppValue(String("Input").get(), App()));
    ASSERT_TRUE(first);
    // Compares addresses, not values. Both references are still held here, so an equal address
    // cannot come from a freed object's memory being reused.
    EXPECT_EQ(first.get(), again.get()) << "the same parse served both lookups";

    // Same size, same times: only the bytes tell.
    KeepTimes(File(), [&] { ASSERT_TRUE(Set("Input", 101)); });
    EXPECT_EQ(IntegerUnder("Input", App()), 101);
    EXPECT_EQ(IntegerUnder("Output", App()), 200);

    // What a change reads (mutable) is its own: changing it leaves later lookups alone.
    CFRef<CFMutableDictionaryRef> all =
        CFRef<CFMutableDictionaryRef>::adopt(CFPreferences_CopySharedPrefsDictionary(App()));
    ASSERT_TRUE(all);
    CFDictionarySetValue(all.get(), String("Input").get(), Number(7).get());
    EXPECT_EQ(IntegerUnder("Input", App()), 101);
}

// The keys of a settings load made in one run-loop callout (an arrival's) all come from
// one version of the file, even when another program rewrites it between two of them;
// the next callout reads the new version.
TEST_F(SharedAppValue, OneCalloutsLookupsComeFromOneVersionOfTheFile) {
    // Both keys are changed later, to 101 and 201, so any answer tells which version of the file
    // it came from.
    ASSERT_TRUE(Set("Input", 100));
    ASSERT_TRUE(Set("Output", 200));
    // Long enough after the write for a read of the file to be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    {
        Platform::ExchangeAwake callout;
        // The first lookup in the callout settles which version the rest of it will see.
        EXPECT_EQ(IntegerUnder("Input", App()), 100);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        // The child leaves through _exit, so it runs neither the fixture's destructors nor the
        // remaining tests in its copy of the process.
        if (writer == 0) {
            ::_exit(Set("Input", 101) && Set("Output", 201) ? 0 : 1);
        }
        int status = -1;
        // Waiting for the writer to end makes sure both new values are in the file before the next
        // lookup, so 200 cannot be a matter of timing.
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(IntegerUnder("Output", App()), 200) << "the load's version, not the new one";
    }
    // Opened only after the first callout's scope has closed; from here both keys have to come
    // from the new version.
    Platform::ExchangeAwake nextCallout;
    EXPECT_EQ(IntegerUnder("Output", App()), 201);
    EXPECT_EQ(IntegerUnder("Input", App()), 101);
}
