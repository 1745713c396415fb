// Loading and saving the settings model under its six keys in the shared file.

#include "SharedSettingsFile.h"
#include "TemporaryHome.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

using Keys = std::map<std::string, int64_t>;

// The keys with the values a fresh object holds. Levels count 64 to the decibel, so 1152 is +18
// dB. As a map it compares by key and value, and the order of the entries here doesn't matter.
const Keys kDefaultKeys = {
    {"BitDepth", 1},    {"Input Volume", 1152}, {"Output Volume Left", 0},
    {"Output Mute", 0}, {"Output Linked", 1},   {"Output Volume Right", 0},
};

// Each test gets a fixture object of its own, hence a fresh temporary home with no settings in it.
// What a test finds in the file it has stored itself or had a preferences object save.
class SettingsPersistenceTest : public ::testing::Test {
protected:
    // A key absent from the file is left out of the result instead of reading as 0, so a
    // comparison tells "missing" from "stored as zero". Only the names in kDefaultKeys are looked
    // up; an additional key in the file would go unnoticed.
    Keys StoredKeys() const {
        Keys stored;
        for (const auto& [key, unused] : kDefaultKeys) {
            if (auto value = SharedSettingsFile::Integer(key.c_str())) {
                stored[key] = *value;
            }
        }
        return stored;
    }
    // Writes only the keys given and leaves the others in the file, so a second call can alter one
    // value of a full set. It returns void because ASSERT_TRUE needs that; a failure ends this
    // helper, not the calling test.
    void Store(const Keys& keys) {
        for (const auto& [key, value] : keys) {
            ASSERT_TRUE(SharedSettingsFile::SetInteger(key.c_str(), value)) << key;
        }
    }
    bool AnySettingsFile() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fHome.tree())) {
            if (entry.path().extension() == ".plist") {
                return true;
            }
        }
        return false;
    }

    TestSupport::TemporaryHome fHome;
};

// With no BitDepth to read, a writable object saves its defaults and counts the load as
// successful, so the record is not marked as fixed.
TEST_F(SettingsPersistenceTest, FirstRunOfWritableObjectCreatesFileWithDefaults) {
    auto prefs = OrvaneUsbVeltoPreferences::init();
    EXPECT_TRUE(prefs->LoadPreferences());
    EXPECT_EQ(StoredKeys(), kDefaultKeys);
    EXPECT_EQ(prefs->GetPreferenceRecord().isFixedOnLoad, 0);
    EXPECT_FALSE(prefs->SettingsHaveChanged());
}

// The same empty home without the right to write: the load fails and no file appears. The values
// are still the defaults, so it is the isFixedOnLoad mark that makes SettingsHaveChanged true.
TEST_F(SettingsPersistenceTest, FirstRunOfReadOnlyObjectKeepsDefaultsAndMarksThemFixed) {
    auto prefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    EXPECT_FALSE(prefs->LoadPreferences());
    EXPECT_FALSE(AnySettingsFile());
    const PreferenceData& record = prefs->GetPreferenceRecord();
    EXPECT_EQ(prefs->GetVolume(0), 1152);
    EXPECT_EQ(prefs->GetBitDepth(), 1);
    EXPECT_TRUE(prefs->GetIsLinked(1));
    EXPECT_EQ(record.isFixedOnLoad, 1);
    EXPECT_TRUE(prefs->SettingsHaveChanged());
}

TEST_F(SettingsPersistenceTest, LoadsEveryKeyIntoItsField) {
    // Each value differs from its default, so a key that was skipped would show. The negative
    // levels check that the sign survives, and 32767 is the top of the signed 16-bit range.
    Store({{"BitDepth", 0},
           {"Input Volume", -3},
           {"Output Volume Left", -256},
           {"Output Mute", 1},
           {"Output Linked", 0},
           {"Output Volume Right", 32767}});
    auto prefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    EXPECT_TRUE(prefs->LoadPreferences());
    EXPECT_EQ(prefs->GetBitDepth(), 0);
    EXPECT_EQ(prefs->GetVolume(0), -3);
    EXPECT_EQ(prefs->GetVolume(1), -256);
    EXPECT_EQ(prefs->GetVolume(2), 32767);
    EXPECT_TRUE(prefs->GetIsMute(1));
    EXPECT_FALSE(prefs->GetIsLinked(2));
    EXPECT_EQ(prefs->GetPreferenceRecord().isFixedOnLoad, 0);
    EXPECT_FALSE(prefs->SettingsHaveChanged());
}

// Keys are read in a fixed order and the first missing one stops the load. Fields read before it
// keep the file's values (left is 200), later ones their defaults (right stays 0, not 300). A
// writable object fails here too; only a missing BitDepth makes it start afresh.
TEST_F(SettingsPersistenceTest, MissingOutputMuteEndsTheLoadThere) {
    Store({{"BitDepth", 0},
           {"Input Volume", 100},
           {"Output Volume Left", 200},
           {"Output Linked", 0},
           {"Output Volume Right", 300}});
    for (bool readOnly : {true, false}) {
        auto prefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(readOnly);
        EXPECT_FALSE(prefs->LoadPreferences());
        EXPECT_EQ(prefs->GetBitDepth(), 0);
        EXPECT_EQ(prefs->GetVolume(0), 100);
        EXPECT_EQ(prefs->GetVolume(1), 200);
        // Present in the file, but never read.
        EXPECT_TRUE(prefs->GetIsLinked(1));
        EXPECT_EQ(prefs->GetVolume(2), 0);
        EXPECT_EQ(prefs->GetPreferenceRecord().isFixedOnLoad, 1);
    }
}

// BitDepth is the first key read, and its absence counts as having no settings at all: the five
// stored values are replaced by defaults, so the left output's 200 becomes 0 in both file and
// object.
TEST_F(SettingsPersistenceTest, MissingBitDepthMakesWritableObjectRewriteEveryKey) {
    Store({{"Input Volume", 100},
           {"Output Volume Left", 200},
           {"Output Mute", 1},
           {"Output Linked", 0},
           {"Output Volume Right", 300}});
    auto prefs = OrvaneUsbVeltoPreferences::init();
    EXPECT_TRUE(prefs->LoadPreferences());
    EXPECT_EQ(StoredKeys(), kDefaultKeys);
    EXPECT_EQ(prefs->GetVolume(1), 0);
}

TEST_F(SettingsPersistenceTest, MissingBitDepthOnReadOnlyObjectReadsNothingMore) {
    Store({{"Input Volume", 100}, {"Output Volume Left", 200}});
    auto prefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    EXPECT_FALSE(prefs->LoadPreferences());
    EXPECT_EQ(prefs->GetVolume(0), 1152);
    EXPECT_EQ(StoredKeys(), (Keys{{"Input Volume", 100}, {"Output Volume Left", 200}}));
}

TEST_F(SettingsPersistenceTest, StoredNumberOutsideItsWidthFailsToLoad) {
    struct Case {
        const char* key;
        int64_t value;
    };
    // Every value lies beyond its signed field, 8 bits for the flags and 16 for the levels. Cut to
    // 16 bits, 40000 would pass as -25536, so the load has to refuse it rather than convert it.
    for (Case c : {Case{"BitDepth", 255}, Case{"Input Volume", 40000},
                   Case{"Output Volume Right", -40000}, Case{"Output Mute", 128}}) {
        SCOPED_TRACE(c.key);
        // Restores the full set first, so the previous turn's bad value is gone and just one key
        // is out of range.
        Store(kDefaultKeys);
        Store({{c.key, c.value}});
        auto prefs = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
        EXPECT_FALSE(prefs->LoadPreferences());
        EXPECT_EQ(prefs->GetPreferenceRecord().isFixedOnLoad, 1);
    }
}

TEST_F(SettingsPersistenceTest, SaveWritesSignedLevelsAndRefusesOnReadOnlyObject) {
    auto writable = OrvaneUsbVeltoPreferences::init();
    writable->SetVolume(nullptr, 1, -256);
    // Mute is one setting for both outputs: set through output 2 here, it ends up in the single
    // "Output Mute" key.
    writable->SetIsMute(nullptr, 2, true);
    EXPECT_TRUE(writable->SavePreferences());
    Keys expected = kDefaultKeys;
    expected["Output Volume Left"] = -256;
    expected["Output Mute"] = 1;
    EXPECT_EQ(StoredKeys(), expected);

    auto readOnly = OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true);
    readOnly->SetVolume(nullptr, 0, 7);
    EXPECT_FALSE(readOnly->SavePreferences());
    EXPECT_EQ(StoredKeys(), expected);
}

// The stored values equal the defaults, so after the failed load the fixed mark is the only
// difference from the reference copy. Saving clears it, and SettingsHaveChanged turns false.
TEST_F(SettingsPersistenceTest, SaveClearsFixedFlagButLeavesReferenceCopy) {
    Store(kDefaultKeys);
    ASSERT_TRUE(SharedSettingsFile::Remove("Output Mute"));
    auto prefs = OrvaneUsbVeltoPreferences::init();
    EXPECT_FALSE(prefs->LoadPreferences());
    EXPECT_TRUE(prefs->SettingsHaveChanged());

    EXPECT_TRUE(prefs->SavePreferences());
    EXPECT_EQ(prefs->GetPreferenceRecord().isFixedOnLoad, 0);
    EXPECT_FALSE(prefs->SettingsHaveChanged());

    // A control change stays a change after saving: only a whole-record exchange or a
    // load moves the reference copy.
    prefs->SetVolume(nullptr, 2, 64);
    EXPECT_TRUE(prefs->SavePreferences());
    EXPECT_TRUE(prefs->SettingsHaveChanged());
    // This load can succeed because the first save put the removed "Output Mute" back.
    EXPECT_TRUE(prefs->LoadPreferences());
    EXPECT_FALSE(prefs->SettingsHaveChanged());
    EXPECT_EQ(prefs->GetVolume(2), 64);
}

} // namespace

TEST_F(SettingsPersistenceTest, SavingChosenKeysKeepsWhatAnotherWriterSavedAndFillsTheRest) {
    auto prefs = OrvaneUsbVeltoPreferences::init();
    // Another writer saves a mute into a file that holds nothing else yet.
    ASSERT_TRUE(SharedSettingsFile::SetInteger("Output Mute", 1));
    // Nothing has been loaded, so the working copy still has mute at 0. The 1 expected below can
    // only come from the file.
    prefs->SetVolume(nullptr, 0, -64);
    prefs->SetVolume(nullptr, 2, -128);
    // Changed but not among the keys chosen for saving: it reaches the file only because the file
    // has no link value yet.
    prefs->SetIsLinked(nullptr, 1, false);
    EXPECT_TRUE(prefs->SavePreferenceKeysKeepingOthers(kPrefKeyInput | kPrefKeyOutputRight));
    Keys expected = kDefaultKeys;
    expected["Input Volume"] = -64;
    expected["Output Volume Right"] = -128;
    expected["Output Mute"] = 1;   // kept
    expected["Output Linked"] = 0; // missing, so filled in from the working copy
    EXPECT_EQ(StoredKeys(), expected);
    EXPECT_EQ(prefs->SavedFileMissingKeys(), 0u);

    // Present now, the link is left as the file has it.
    ASSERT_TRUE(SharedSettingsFile::SetInteger("Output Linked", 1));
    EXPECT_TRUE(prefs->SavePreferenceKeysKeepingOthers(kPrefKeyInput));
    EXPECT_EQ(SharedSettingsFile::Integer("Output Linked"), 1);
    // The result is a mask of the absent keys: 0 above when all were present, now just the bit for
    // BitDepth.
    ASSERT_TRUE(SharedSettingsFile::Remove("BitDepth"));
    EXPECT_EQ(prefs->SavedFileMissingKeys(), static_cast<unsigned>(kPrefKeyBitDepth));
    EXPECT_FALSE(
        OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(true)->SavePreferenceKeysKeepingOthers(
            kPrefKeyInput));
}
