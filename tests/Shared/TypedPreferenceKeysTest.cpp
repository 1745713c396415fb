/*
 * Checks how typed integer preferences go into the shared file and come back, and how an open
 * dictionary cache stands between the two. The fixture gives each test a temporary home, two
 * application identifiers and one preferences object. Tests save or load through that object and
 * look at the file directly with the CFPreferences calls, so the stored form is checked apart from
 * the typed layer. Once a cache is open for an identifier, saves for it return false and stay out
 * of the file until SaveDictionaryCache is called.
 */
#include "Shared/OrvaneShDrVeltoUsbPreferences.h"

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include "SharedFileHelpers.h"
#include "TemporaryHome.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// The Create call returns a reference that adopt takes over, so a String(...) temporary releases
// it at the end of the full expression.
CFRef<CFStringRef> String(const char* text, CFStringEncoding encoding = kCFStringEncodingUTF8) {
    return CFRef<CFStringRef>::adopt(CFStringCreateWithCString(nullptr, text, encoding));
}

class TypedKeys : public ::testing::Test {
protected:
    // The integer in the file under key, read past the typed layer.
    std::optional<int64_t> Stored(CFStringRef key, CFStringRef app) {
        CFRef<CFPropertyListRef> value =
            CFRef<CFPropertyListRef>::adopt(CFPreferences_CopySharedAppValue(key, app));
        // An absent key and a value of another type both give nullopt, so a test that expects
        // nullopt does not tell them apart.
        if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID()) {
            return std::nullopt;
        }
        int64_t number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt64Type, &number);
        return number;
    }
    // The temporary string lives until the inner call returns, so the raw pointer from get() stays
    // valid throughout the lookup.
    std::optional<int64_t> Stored(const char* key) { return Stored(String(key).get(), A()); }
    // Returns void because ASSERT_TRUE needs it; a failure there leaves only this helper, and the
    // calling test goes on.
    void Store(const char* key, int64_t number) {
        CFRef<CFNumberRef> value =
            CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt64Type, &number));
        ASSERT_TRUE(CFPreferences_SetSharedAppValue(String(key).get(), value.get(), A()));
    }
    fs::path FileOf(const char* app) const {
        return fTree.sharedUserData() / ".config" / (std::string(app) + ".plist");
    }
    CFStringRef A() const { return fA.get(); }
    CFStringRef B() const { return fB.get(); }

    // Declared before fPrefs, so the temporary home is in place before the preferences object is
    // made and is torn down after it.
    TestSupport::TemporaryHome fTree;
    CFRef<CFStringRef> fA = String("com.orvane.test.a");
    CFRef<CFStringRef> fB = String("com.orvane.test.b");
    Retained<OrvaneShDrVeltoUsbPreferences> fPrefs = OrvaneShDrVeltoUsbPreferences::init();
};

TEST_F(TypedKeys, UnsignedValuesAreStoredSignedAndReadBackWithTheirBits) {
    uint8_t byte = 0;
    uint16_t half = 0;
    uint32_t word = 0;
    ASSERT_TRUE(fPrefs->SaveUInt8(A(), "u8", 255));
    ASSERT_TRUE(fPrefs->SaveUInt8(A(), "u8b", 200));
    ASSERT_TRUE(fPrefs->SaveUInt16(A(), "u16", 65535));
    ASSERT_TRUE(fPrefs->SaveUInt32(A(), "u32", 4294967295u));
    // Each value is stored as the signed number with the same bits at its own width: 200 is 0xC8,
    // and 200 - 256 = -56. Loading at that width turns -56 back into 200.
    EXPECT_EQ(Stored("u8"), -1);
    EXPECT_EQ(Stored("u8b"), -56);
    EXPECT_EQ(Stored("u16"), -1);
    EXPECT_EQ(Stored("u32"), -1);
    EXPECT_TRUE(fPrefs->LoadUInt8(A(), "u8", &byte));
    EXPECT_EQ(byte, 255);
    EXPECT_TRUE(fPrefs->LoadUInt8(A(), "u8b", &byte));
    EXPECT_EQ(byte, 200);
    EXPECT_TRUE(fPrefs->LoadUInt16(A(), "u16", &half));
    EXPECT_EQ(half, 65535);
    EXPECT_TRUE(fPrefs->LoadUInt32(A(), "u32", &word));
    EXPECT_EQ(word, 4294967295u);
}

TEST_F(TypedKeys, SignedSixteenBitsReadAsEitherSign) {
    ASSERT_TRUE(fPrefs->SaveSInt16(A(), "s16", -2));
    EXPECT_EQ(Stored("s16"), -2);
    uint16_t unsignedValue = 0;
    int16_t signedValue = 0;
    // The stored -2 has the 16-bit pattern 0xFFFE, which is 65536 - 2 = 65534 when read as
    // unsigned; the load accepts a negative number instead of failing on it.
    EXPECT_TRUE(fPrefs->LoadUInt16(A(), "s16", &unsignedValue));
    EXPECT_EQ(unsignedValue, 65534);
    EXPECT_TRUE(fPrefs->LoadSInt16(A(), "s16", &signedValue));
    EXPECT_EQ(signedValue, -2);
}

TEST_F(TypedKeys, ANumberTooWideForTheLoadFails) {
    Store("n", 300);
    uint8_t byte = 0;
    uint16_t half = 0;
    EXPECT_FALSE(fPrefs->LoadUInt8(A(), "n", &byte));
    // 300 = 256 + 44, so the low eight bits are 44. A load that fails for width still writes its
    // destination, unlike one whose key is missing.
    EXPECT_EQ(byte, 44) << "the conversion's result stays";
    EXPECT_TRUE(fPrefs->LoadUInt16(A(), "n", &half));
    EXPECT_EQ(half, 300);

    Store("big", int64_t{1} << 40);
    uint32_t word = 7;
    EXPECT_FALSE(fPrefs->LoadUInt32(A(), "big", &word));
}

TEST_F(TypedKeys, MissingKeysAndNonNumbersLeaveTheDestinationAlone) {
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(String("text").get(), String("12").get(), A()));
    uint8_t byte = 9;
    uint32_t word = 9;
    EXPECT_FALSE(fPrefs->LoadUInt8(A(), "absent", &byte));
    EXPECT_FALSE(fPrefs->LoadUInt8(A(), "text", &byte));
    // Channel loads put the channel into the key, so this looks for "Channel 1 text", which was
    // never stored; the plain "text" entry is not consulted.
    EXPECT_FALSE(fPrefs->LoadChannelUInt32(A(), "text", 1, &word));
    EXPECT_EQ(byte, 9);
    EXPECT_EQ(word, 9u);
}

TEST_F(TypedKeys, ChannelKeysCarryTheChannelNumber) {
    ASSERT_TRUE(fPrefs->SaveChannelUInt8(A(), "Mute", 1, 1));
    ASSERT_TRUE(fPrefs->SaveChannelUInt16(A(), "Volume Left", 2, 65535));
    // The largest 32-bit channel shows that the number is written into the key as unsigned; as
    // signed it would read -1.
    ASSERT_TRUE(fPrefs->SaveChannelUInt32(A(), "Rate", 4294967295u, 48000));
    EXPECT_EQ(Stored("Channel 1 Mute"), 1);
    EXPECT_EQ(Stored("Channel 2 Volume Left"), -1);
    EXPECT_EQ(Stored("Channel 4294967295 Rate"), 48000);

    uint8_t byte = 0;
    uint16_t half = 0;
    EXPECT_FALSE(fPrefs->LoadUInt8(A(), "Mute", &byte));
    EXPECT_FALSE(fPrefs->LoadChannelUInt8(A(), "Mute", 2, &byte));
    EXPECT_TRUE(fPrefs->LoadChannelUInt8(A(), "Mute", 1, &byte));
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(fPrefs->LoadChannelUInt16(A(), "Volume Left", 2, &half));
    EXPECT_EQ(half, 65535);
}

TEST_F(TypedKeys, PlainKeysAreMacRoman) {
    // 0x8E is e with an acute accent in MacRoman.
    ASSERT_TRUE(fPrefs->SaveUInt8(A(), "Caf\x8E", 3));
    // C3 A9 is the same accented letter in UTF-8. Finding the entry under this key shows that the
    // saved bytes were decoded as MacRoman.
    EXPECT_EQ(Stored(String("Caf\xC3\xA9").get(), A()), 3);
}

TEST_F(TypedKeys, NullArgumentsFailWithoutTouchingTheFile) {
    uint8_t byte = 0;
    uint16_t half = 0;
    uint32_t word = 0;
    bool results[] = {
        fPrefs->LoadUInt8(A(), nullptr, &byte),
        fPrefs->LoadUInt8(A(), "k", nullptr),
        fPrefs->LoadUInt8(nullptr, "k", &byte),
        fPrefs->LoadUInt16(A(), nullptr, &half),
        fPrefs->LoadSInt16(A(), "k", nullptr),
        fPrefs->LoadUInt32(A(), "k", nullptr),
        fPrefs->LoadChannelUInt8(A(), nullptr, 1, &byte),
        fPrefs->LoadChannelUInt16(A(), "k", 1, nullptr),
        fPrefs->LoadChannelUInt32(nullptr, "k", 1, &word),
        fPrefs->SaveUInt8(A(), nullptr, 1),
        fPrefs->SaveUInt16(nullptr, "k", 1),
        fPrefs->SaveChannelUInt32(A(), nullptr, 1, 1),
    };
    for (bool result : results) {
        EXPECT_FALSE(result);
    }
    // The file was never located, so not even its folders were made.
    EXPECT_FALSE(fs::exists(fTree.sharedUserData()));
}

TEST_F(TypedKeys, AnOpenCacheHoldsChangesUntilSaved) {
    fPrefs->LoadDictionaryCache(A());

    // False here does not mean the value was lost: the load below finds 5 in the cache.
    EXPECT_FALSE(fPrefs->SaveUInt8(A(), "k", 5)) << "into the cache, not the file";
    uint8_t byte = 0;
    EXPECT_TRUE(fPrefs->LoadUInt8(A(), "k", &byte));
    EXPECT_EQ(byte, 5);
    EXPECT_FALSE(fs::exists(FileOf("com.orvane.test.a")));

    // Another identifier goes to its file at once.
    EXPECT_TRUE(fPrefs->SaveUInt8(B(), "k", 6));
    EXPECT_TRUE(fs::exists(FileOf("com.orvane.test.b")));
    // The cache belongs to the first identifier, so saving it under another one is refused.
    EXPECT_FALSE(fPrefs->SaveDictionaryCache(B()));
    // A second open, for any identifier, changes nothing while one is held.
    fPrefs->LoadDictionaryCache(B());
    // Had the second open switched the cache to B, this save would have been held there and
    // returned false.
    EXPECT_TRUE(fPrefs->SaveUInt8(B(), "k", 7));

    // The identifier compares exactly.
    EXPECT_TRUE(fPrefs->SaveUInt8(String("com.orvane.test.A").get(), "k", 8));

    EXPECT_TRUE(fPrefs->SaveDictionaryCache(A()));
    EXPECT_EQ(Stored("k"), 5);
    // Saving keeps it open.
    EXPECT_FALSE(fPrefs->SaveUInt8(A(), "k", 9));
    EXPECT_EQ(Stored("k"), 5);
}

TEST_F(TypedKeys, CacheReadsTheFileWhenOpenedAndRemovesOnNull) {
    Store("old", 1);
    fPrefs->LoadDictionaryCache(A());
    Store("later", 2); // after the cache was read: invisible to it
    uint8_t byte = 0;
    EXPECT_TRUE(fPrefs->LoadUInt8(A(), "old", &byte));
    EXPECT_FALSE(fPrefs->LoadUInt8(A(), "later", &byte));

    CFRef<CFStringRef> old = String("old");
    EXPECT_FALSE(fPrefs->SetAppValue(old.get(), nullptr, A()));
    // The removal is answered from the cache, with no fallback to the file, which still holds 1 at
    // this point.
    EXPECT_EQ(fPrefs->CopySharedAppValue(old.get(), A()), nullptr);
    ASSERT_TRUE(fPrefs->SaveDictionaryCache(A()));
    // The cache's content replaced the whole file, the other process's change included.
    EXPECT_EQ(Stored("old"), std::nullopt);
    EXPECT_EQ(Stored("later"), std::nullopt);
}

TEST_F(TypedKeys, ClosingNeedsTheCachedIdentifierAndDropsChanges) {
    fPrefs->LoadDictionaryCache(A());
    fPrefs->SaveUInt8(A(), "k", 5);
    fPrefs->CloseDictionaryCache(B());
    // The return value serves as a probe: false means the save went into a cache that is still
    // open.
    EXPECT_FALSE(fPrefs->SaveUInt8(A(), "k", 5)) << "still open";

    fPrefs->CloseDictionaryCache(A());
    EXPECT_FALSE(fs::exists(FileOf("com.orvane.test.a")));
    EXPECT_TRUE(fPrefs->SaveUInt8(A(), "k", 6)) << "closed: straight to the file";
    EXPECT_EQ(Stored("k"), 6);

    // Reopening works after a close; an object that goes with its cache open loses it.
    {
        // This object has a cache of its own. It is released at the closing brace without a save,
        // so its 7 never reaches the file and the 6 stays.
        Retained<OrvaneShDrVeltoUsbPreferences> other = OrvaneShDrVeltoUsbPreferences::init();
        other->LoadDictionaryCache(A());
        other->SaveUInt8(A(), "k", 7);
    }
    EXPECT_EQ(Stored("k"), 6);
    fPrefs->LoadDictionaryCache(A());
    EXPECT_FALSE(fPrefs->SaveUInt8(A(), "k", 8));
}

} // namespace
