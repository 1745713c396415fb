/*
 * Tests NSBundle on the program's own application bundle and on a small bundle written to a
 * temporary folder. The LocalizedStrings fixture builds that bundle and clears the locale
 * variables, and its tests then set a language and look up strings or resources. Lookups go from
 * the user's language to the development region and end with the caller's value or the key. The
 * tests open an NSAutoreleasePool before making objects, because the convenience constructors
 * leave their results to the current pool.
 */
#include "Foundation/Foundation.h"

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A nil string becomes "<nil>", so a failed lookup shows up in the comparison instead of crashing,
// and stays distinct from an empty string.
std::string text(NSString* s) {
    return s == nil ? std::string("<nil>") : std::string(s->UTF8String());
}

// The result belongs to the current autorelease pool, so a pool must be open and must outlast the
// use of the string.
NSString* str(const char* utf8) {
    return NSString::stringWithUTF8String(utf8);
}

// This program lies in NSBundleTest.app/Contents/MacOS/ beside PruneMIDI.
TEST(NSBundle, MainBundleResourcesAndExecutables) {
    NSAutoreleasePool pool;
    NSBundle* main = NSBundle::mainBundle();
    ASSERT_NE(main, nil);
    // Asking twice gives the same object, so callers may compare the main bundle by pointer.
    EXPECT_EQ(NSBundle::mainBundle(), main);
    EXPECT_EQ(main->CFBundle(), CFBundleGetMainBundle());
    EXPECT_EQ(text(main->bundleIdentifier()), "com.orvane.test.foundation");
    EXPECT_EQ(text(main->bundlePath()->lastPathComponent()), "NSBundleTest.app");
    EXPECT_EQ(text(main->executablePath()->lastPathComponent()), "NSBundleTest");
    EXPECT_EQ(text(main->resourcePath()), text(main->bundlePath()) + "/Contents/Resources");
    EXPECT_EQ(text(main->developmentLocalization()), "English");
    EXPECT_TRUE(CFEqual(main->objectForInfoDictionaryKey(str("CFBundleExecutable")),
                        CFSTR("NSBundleTest")));
    EXPECT_EQ(main->objectForInfoDictionaryKey(str("Absent")), nullptr);
    EXPECT_EQ(CFDictionaryGetCount(main->infoDictionary()), 3);

    std::string resources = text(main->resourcePath());
    // An empty type, a nil type and the name with its own extension all find the file.
    EXPECT_EQ(text(main->pathForResource_ofType(str("uninstall.ss"), str(""))),
              resources + "/uninstall.ss");
    EXPECT_EQ(text(main->pathForResource_ofType(str("uninstall.ss"), nil)),
              resources + "/uninstall.ss");
    EXPECT_EQ(text(main->pathForResource_ofType(str("uninstall"), str("ss"))),
              resources + "/uninstall.ss");
    // The name must match in full: a file whose name is merely the end of the one asked for is not
    // returned.
    EXPECT_EQ(main->pathForResource_ofType(str("usr_uninstall.ss"), str("")), nil);
    // readme.rtf exists, but a lookup for another type must not settle for it.
    EXPECT_EQ(main->pathForResource_ofType(str("readme"), str("rtfd")), nil);
    EXPECT_EQ(text(main->pathForResource_ofType(str("readme"), str("rtf"))),
              resources + "/readme.rtf");
    EXPECT_EQ(main->pathForResource_ofType(nil, str("rtf")), nil);

    std::string executables = text(main->bundlePath()) + "/Contents/MacOS";
    EXPECT_EQ(text(main->pathForAuxiliaryExecutable(str("PruneMIDI"))), executables + "/PruneMIDI");
    // An absent program gives nil and not a path put together from the name, so a caller can test
    // for its presence this way.
    EXPECT_EQ(main->pathForAuxiliaryExecutable(str("PruneLoginItem")), nil);
    EXPECT_EQ(main->pathForAuxiliaryExecutable(nil), nil);
}

TEST(NSBundle, BundleWithPathNeedsAFolder) {
    NSAutoreleasePool pool;
    EXPECT_EQ(NSBundle::bundleWithPath(str("/no/such/Thing.bundle")), nil);
    EXPECT_EQ(NSBundle::bundleWithPath(nil), nil);
    EXPECT_EQ(NSBundle::bundleWithPath(str("")), nil);
    // A path to something other than a folder is refused just like a path that leads nowhere.
    EXPECT_EQ(NSBundle::bundleWithPath(str("/etc/hostname")), nil);
    // A folder without Info.plist is a bundle without identifier.
    NSBundle* bare = NSBundle::bundleWithPath(str("/tmp"));
    ASSERT_NE(bare, nil);
    EXPECT_EQ(bare->bundleIdentifier(), nil);
    EXPECT_EQ(bare->retainCount(), 1u);
    // Without any table, value or translation, the key itself comes back, so a label is not left
    // empty.
    EXPECT_EQ(text(bare->localizedStringForKey_value_table(str("okButton"), nil, nil)), "okButton");
}

// A pane-like bundle in a temporary folder, with tables in several languages, and the
// locale variables set for each case and put back afterwards.
class LocalizedStrings : public ::testing::Test {
protected:
    // Starts from an environment without locale variables, so the language of the machine running
    // the tests cannot change a result.
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // An unset variable is stored as nullopt and not as an empty string, so that TearDown
            // can restore the difference.
            fSaved[name] = value ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(name);
        }
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/nsbundle-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fRoot = pattern;
        fBundle = fRoot / "Test.prefPane";
        write("Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleDevelopmentRegion</key><string>fr</string>"
              "<key>CFBundleIdentifier</key><string>com.orvane.test.pane</string>"
              "</dict></plist>\n");
        write("Contents/Resources/de.lproj/Localizable.strings",
              "/* German */\n\"okButton\" = \"OK\";\n\"cancelButton\" = \"Abbrechen\";\n");
        // Has no cancelButton, so a Swiss German user must get "Abbrechen" from the general German
        // table.
        write("Contents/Resources/de_CH.lproj/Localizable.strings", "\"okButton\" = \"Guet\";\n");
        // The folder carries the language's English name, while the locale says "ja", so the
        // lookup has to match the two.
        write("Contents/Resources/Japanese.lproj/Localizable.strings",
              "\"okButton\" = \"\xE4\xBA\x86\xE8\xA7\xA3\";\n");
        // The development region's table in UTF-16 with a byte-order mark.
        std::string french = "\xFF\xFE";
        // Each ASCII character becomes two bytes, low byte first as the mark FF FE announces: 'o'
        // turns into 6F 00. This works for ASCII text only.
        for (char c : std::string("\"okButton\" = \"D'accord\";\n\"onlyFrench\" = \"oui\";\n")) {
            french += std::string{c, '\0'};
        }
        write("Contents/Resources/fr.lproj/Localizable.strings", french);
        write("Contents/Resources/Localizable.strings", "\"unlocalized\" = \"everywhere\";\n");
        write("Contents/Resources/de.lproj/Other.strings", "\"okButton\" = \"Jawohl\";\n");
        // The semicolon is missing on purpose, to make a table that cannot be parsed.
        write("Contents/Resources/de.lproj/Broken.strings", "\"okButton\" = \"Kaputt\"\n");
    }
    void TearDown() override {
        for (auto& [name, value] : fSaved) {
            // A variable that was unset before is removed again, including one that a test has set
            // in the meantime.
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        fs::remove_all(fRoot);
    }

    // Makes the parent folders as needed, so a test can add a resource in a new language folder
    // with one call.
    void write(const std::string& relative, const std::string& content) {
        fs::path path = fBundle / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // Looks the bundle up by path at each call, and needs an open pool in the caller.
    NSBundle* bundle() { return NSBundle::bundleWithPath(str(fBundle.c_str())); }

    static constexpr const char* kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::map<std::string, std::optional<std::string>> fSaved;
    fs::path fRoot;
    fs::path fBundle;
};

TEST_F(LocalizedStrings, FromTheUsersLanguageThenTheDevelopmentRegionThenTheKey) {
    // A null `value` or `table` is passed on as nil and an empty one as an empty string; the cases
    // cover both, since they must give the same result.
    struct Case {
        std::map<std::string, std::string> environment;
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    };
    // Some cases traced: under de_DE, "onlyFrench" is not in the German table and comes from the
    // French one of the development region. With LANGUAGE "it:de" there is no Italian folder, so
    // German is next and "okButton" gives "OK". LC_ALL and LC_MESSAGES win over LANG. A missing
    // key gives the caller's value, or the key if that value is null or empty. An unknown table
    // does not fall back to Localizable, so "okButton" comes back as it is.
    const Case cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "cancelButton", nullptr, nullptr, "Abbrechen"},
        {{{"LANG", "de_DE.UTF-8"}}, "onlyFrench", nullptr, nullptr, "oui"},
        {{{"LANG", "de_DE.UTF-8"}}, "unlocalized", nullptr, nullptr, "everywhere"},
        {{{"LANG", "de_DE.UTF-8"}}, "missing", nullptr, nullptr, "missing"},
        {{{"LANG", "de_DE.UTF-8"}}, "missing", "", nullptr, "missing"},
        {{{"LANG", "de_DE.UTF-8"}}, "missing", "Fallback", nullptr, "Fallback"},
        {{{"LANG", "de_DE.UTF-8"}}, "okButton", nullptr, "", "OK"},
        {{{"LANG", "de_DE.UTF-8"}}, "okButton", nullptr, "Localizable", "OK"},
        {{{"LANG", "de_DE.UTF-8"}}, "okButton", nullptr, "Other", "Jawohl"},
        {{{"LANG", "de_DE.UTF-8"}}, "okButton", nullptr, "NoSuchTable", "okButton"},
        {{{"LANG", "de_CH.UTF-8"}}, "okButton", nullptr, nullptr, "Guet"},
        {{{"LANG", "de_CH.UTF-8"}}, "cancelButton", nullptr, nullptr, "Abbrechen"},
        {{{"LANG", "ja_JP.UTF-8"}}, "okButton", nullptr, nullptr, "\xE4\xBA\x86\xE8\xA7\xA3"},
        {{{"LANG", "it_IT.UTF-8"}}, "okButton", nullptr, nullptr, "D'accord"},
        {{{"LANG", "C"}}, "okButton", nullptr, nullptr, "D'accord"},
        {{}, "okButton", nullptr, nullptr, "D'accord"},
        {{{"LANG", "fr_FR"}, {"LC_ALL", "de_DE"}}, "okButton", nullptr, nullptr, "OK"},
        {{{"LANG", "fr_FR"}, {"LC_MESSAGES", "ja_JP"}},
         "okButton",
         nullptr,
         nullptr,
         "\xE4\xBA\x86\xE8\xA7\xA3"},
        {{{"LANG", "fr_FR"}, {"LANGUAGE", "it:de"}}, "okButton", nullptr, nullptr, "OK"},
        // gettext's rule: LANGUAGE counts for nothing under the C locale.
        {{{"LANG", "C"}, {"LANGUAGE", "de"}}, "okButton", nullptr, nullptr, "D'accord"},
    };
    for (const Case& c : cases) {
        NSAutoreleasePool pool;
        std::string trace;
        // Clears what the case before has set; a leftover LC_ALL would override the LANG of the
        // next one.
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : c.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
            trace += name + "=" + value + " ";
        }
        // Names the environment and key in a failure message, as the expectation's line is the
        // same for every case.
        SCOPED_TRACE(trace + c.key);
        NSString* value = c.value ? str(c.value) : nil;
        NSString* table = c.table ? str(c.table) : nil;
        // The bundle is asked for after the variables are set, so the choice of language is made
        // under this case's environment.
        EXPECT_EQ(text(bundle()->localizedStringForKey_value_table(str(c.key), value, table)),
                  c.expected);
    }
}

// The uninstaller's read-me: an RTFD is a folder, found as any resource; with both present
// each type finds its own.
TEST_F(LocalizedStrings, AFolderResourceIsFoundByItsType) {
    NSAutoreleasePool pool;
    // Writing the file inside also creates the readme.rtfd folder, which is the resource looked up
    // below.
    write("Contents/Resources/readme.rtfd/TXT.rtf", "{\\rtf1 RTFD}");
    write("Contents/Resources/readme.rtf", "{\\rtf1 RTF}");
    write("Contents/Resources/English.lproj/about.html", "<p>about</p>");
    std::string resources = (fBundle / "Contents/Resources").string();
    NSBundle* pane = bundle();
    EXPECT_EQ(text(pane->pathForResource_ofType(str("readme"), str("rtfd"))),
              resources + "/readme.rtfd");
    EXPECT_EQ(text(pane->pathForResource_ofType(str("readme"), str("rtf"))),
              resources + "/readme.rtf");
    // Neither the environment, which SetUp cleared, nor the development region "fr" names English,
    // yet the file in English.lproj is still found.
    EXPECT_EQ(text(pane->pathForResource_ofType(str("about"), str("html"))),
              resources + "/English.lproj/about.html");
    EXPECT_EQ(text(pane->bundleIdentifier()), "com.orvane.test.pane");
    EXPECT_EQ(text(pane->developmentLocalization()), "fr");
}

TEST_F(LocalizedStrings, AMalformedTableCountsAsEmptyAndIsReportedOnce) {
    NSAutoreleasePool pool;
    ::setenv("LANG", "de_DE.UTF-8", 1);
    NSBundle* pane = bundle();
    // Capturing starts before the first lookup, because the report comes just once and would
    // otherwise be missed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(text(pane->localizedStringForKey_value_table(str("okButton"), nil, str("Broken"))),
              "okButton");
    // A different key in the same table: the failed parse is remembered, so this lookup adds no
    // second message.
    EXPECT_EQ(text(pane->localizedStringForKey_value_table(str("other"), nil, str("Broken"))),
              "other");
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("de.lproj/Broken.strings cannot be read: line 2:"), std::string::npos)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    // Even without a key the answer is an empty string and not nil, which text() would show as
    // "<nil>"; a given value is returned instead.
    EXPECT_EQ(text(pane->localizedStringForKey_value_table(nil, nil, nil)), "");
    EXPECT_EQ(text(pane->localizedStringForKey_value_table(nil, str("v"), nil)), "v");
}

} // namespace

namespace {

// The strings tables of one bundle are shared by every thread that asks it.
TEST_F(LocalizedStrings, ThreadsShareTheTablesOfABundle) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    NSAutoreleasePool pool;
    // Made before the threads start and kept by the outer pool, which is not drained until they
    // have been joined.
    NSBundle* pane = bundle();
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([pane, &wrong] {
            // Autorelease pools belong to a thread, so each one needs its own for the strings it
            // makes.
            NSAutoreleasePool threadPool;
            for (int i = 0; i < 50; ++i) {
                // The first key is in the German table and the second in the French one, so the
                // threads may ask for both tables while they are still being loaded.
                NSString* ok =
                    pane->localizedStringForKey_value_table(str("cancelButton"), nil, nil);
                NSString* french =
                    pane->localizedStringForKey_value_table(str("onlyFrench"), nil, nil);
                if (text(ok) != "Abbrechen" || text(french) != "oui") {
                    // Mismatches are counted atomically and judged once after joining, so a
                    // failure gives one message and not up to 200.
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
