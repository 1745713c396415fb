/*
 * Checks string constants, conversion between encodings, formatting, comparison and mutable
 * strings. Results are mostly turned into UTF-8 by utf8Of() and compared with literals, while
 * pointer comparisons are used where it matters that two references are the same object. Retain
 * counts follow the create rule: what a Create function returns is released by hand or adopted
 * into a StringRef. Many expectations depend on the difference between bytes, UTF-16 units and
 * whole characters.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using StringRef = CFRef<CFStringRef>;

// Built before main, as a library's constants are.
const CFStringRef sStaticKey = CFSTR("Static Key");

// The text must fit in 1023 bytes plus the terminator. The longest one here has 128 characters of
// at most three bytes, so no more than 384.
std::string utf8Of(CFStringRef s) {
    char buffer[1024];
    EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}

TEST(CFString, ConstantsAreSharedImmortalAndUsableBeforeMain) {
    // Compares pointers, not text: equal literals must give one shared object.
    EXPECT_EQ(sStaticKey, CFSTR("Static Key"));
    EXPECT_EQ(utf8Of(sStaticKey), "Static Key");
    CFIndex count = CFGetRetainCount(sStaticKey);
    // Two releases without a retain would destroy an ordinary object. A constant ignores them, so
    // its count stays as it was.
    CFRelease(sStaticKey);
    CFRelease(sStaticKey);
    EXPECT_EQ(CFGetRetainCount(sStaticKey), count);
    EXPECT_EQ(utf8Of(CFSTR("Static Key")), "Static Key");
}

TEST(CFString, CreateRuleCountsAndEquality) {
    CFStringRef s = CFStringCreateWithCString(nullptr, "Input Volume", kCFStringEncodingMacRoman);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRetain(s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_TRUE(CFEqual(s, CFSTR("Input Volume")));
    // Strings that are equal must hash alike, or one could not be found in a dictionary under the
    // other.
    EXPECT_EQ(CFHash(s), CFHash(CFSTR("Input Volume")));
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    EXPECT_EQ(CFStringGetLength(s), 12);
    CFRelease(s);
}

TEST(CFString, MacRomanUpperHalfRoundTripsThroughUnicode) {
    char bytes[129];
    for (int i = 0; i < 128; ++i) {
        // Byte 0x80 + i ends up at index i of the string, so index 0x25 below stands for byte
        // 0xA5.
        bytes[i] = static_cast<char>(0x80 + i);
    }
    bytes[128] = '\0';
    StringRef s =
        StringRef::adopt(CFStringCreateWithCString(nullptr, bytes, kCFStringEncodingMacRoman));
    ASSERT_TRUE(s);
    ASSERT_EQ(CFStringGetLength(s.get()), 128);
    // A few well-known code points, and no two bytes map to the same character.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 0x00), 0x00C4); // 0x80 Ä
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 0x25), 0x2022); // 0xA5 •
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 0x5B), 0x20AC); // 0xDB €
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 0x70), 0xF8FF); // 0xF0 Apple logo
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 0x7F), 0x02C7); // 0xFF ˇ
    // Compares all 8128 pairs. Two bytes with the same character could not both survive the way
    // back.
    for (int i = 0; i < 128; ++i) {
        for (int j = i + 1; j < 128; ++j) {
            ASSERT_NE(CFStringGetCharacterAtIndex(s.get(), i),
                      CFStringGetCharacterAtIndex(s.get(), j));
        }
    }
    char back[129];
    ASSERT_TRUE(CFStringGetCString(s.get(), back, sizeof back, kCFStringEncodingMacRoman));
    // The length of 129 takes in the terminator, which the conversion has to write as well.
    EXPECT_EQ(std::memcmp(back, bytes, 129), 0);
    // Through UTF-8 and back.
    std::string utf8 = utf8Of(s.get());
    StringRef again =
        StringRef::adopt(CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8));
    EXPECT_TRUE(CFEqual(again.get(), s.get()));
}

TEST(CFString, GetCStringFailsWhenTheBufferIsTooSmallOrTheEncodingLacksACharacter) {
    // Four characters, of which the last takes two bytes in UTF-8 and one in Mac OS Roman. With
    // the terminator that makes 6 and 5 bytes.
    StringRef s =
        StringRef::adopt(CFStringCreateWithCString(nullptr, "caf\xC3\xA9", kCFStringEncodingUTF8));
    char buffer[16];
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, 5, kCFStringEncodingUTF8)); // needs 6
    EXPECT_TRUE(CFStringGetCString(s.get(), buffer, 6, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "caf\xC3\xA9");
    EXPECT_FALSE(CFStringGetCString(s.get(), buffer, 4, kCFStringEncodingMacRoman)); // needs 5
    ASSERT_TRUE(CFStringGetCString(s.get(), buffer, 5, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buffer, "caf\x8E");
    StringRef cjk =
        StringRef::adopt(CFStringCreateWithCString(nullptr, "\xE6\x97\xA5", kCFStringEncodingUTF8));
    // The buffer has ample room for this one character, so the failure comes from the encoding.
    EXPECT_FALSE(CFStringGetCString(cjk.get(), buffer, sizeof buffer, kCFStringEncodingMacRoman));
    // Even an empty string needs one byte for its terminator, so a size of 0 must fail.
    EXPECT_FALSE(CFStringGetCString(CFSTR(""), buffer, 0, kCFStringEncodingUTF8));
}

TEST(CFString, InvalidUtf8IsRefused) {
    // In order: a lead byte without its continuation, a zero spelled in two bytes, an encoded
    // surrogate, a code point above U+10FFFF, and a byte that UTF-8 does not use.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"}) {
        EXPECT_EQ(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8), nullptr) << bad;
    }
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CFString, FormatCoversTheDirectivesInUse) {
    // The strings are all made while the array is set up, before the first check. The StringRef
    // owns each one until the array goes away.
    struct Case {
        StringRef made;
        const char* expected;
    };
    CFNumberRef number = nullptr;
    int seven = 7;
    number = CFNumberCreate(nullptr, kCFNumberIntType, &seven);
    // In the last case %*d takes its width 4 from the arguments and prints 9 after three spaces,
    // and a null object prints as (null). In the one before, 1LL << 40 is 1099511627776, which
    // needs the ll length.
    Case cases[] = {
        {StringRef::adopt(
             CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Channel %u %s"), 2u, "Volume Left")),
         "Channel 2 Volume Left"},
        {StringRef::adopt(
             CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d|%5d|%-4d|%05d"), -3, 42, 7, 12)),
         "-3|   42|7   |00012"},
        {StringRef::adopt(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@ and %@ %%"),
                                                   CFSTR("text"), number)),
         "text and 7 %"},
        {StringRef::adopt(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%ld %lld %lu %x %#X"),
                                                   -5L, 1LL << 40, 9UL, 255u, 255u)),
         "-5 1099511627776 9 ff 0XFF"},
        {StringRef::adopt(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%.2f %*d %c %@"),
                                                   3.14159, 4, 9, 'z', nullptr)),
         "3.14    9 z (null)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.made);
        EXPECT_EQ(utf8Of(c.made.get()), c.expected);
    }
    CFRelease(number);
}

TEST(CFString, FormatDecodesEachCStringOnItsOwnAndCutsWholeCharacters) {
    // A %s argument that is not UTF-8 is Mac OS Roman; the literal text and every other
    // argument keep their characters. Precisions count characters and never split one.
    const char notTerminated[3] = {'a', 'b', 'c'};
    struct Case {
        StringRef made;
        const char* expected;
    };
    // For %@ the precision counts characters: %-3.2@ cuts "€uro" to "€u" and pads it to three. For
    // %s it counts bytes: é fills both bytes of %.2s, so the exclamation mark is dropped. With
    // %.3s the array without a terminator must not be read past its third byte.
    Case cases[] = {
        {StringRef::adopt(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("Grüße %@ %s"),
                                                   CFSTR("Å"), "Vol\x8E")),
         "Grüße Å Volé"},
        {StringRef::adopt(
             CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s|%c"), "caf\xC3\xA9", 0x8E)),
         "café|é"},
        {StringRef::adopt(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("[%.1@][%-3.2@][%4s]"),
                                                   CFSTR("éa"), CFSTR("€uro"), "\x8E")),
         "[é][€u ][   é]"},
        {StringRef::adopt(
             CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%.3s|%.2s"), notTerminated, "é!")),
         "abc|é"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.made);
        EXPECT_EQ(utf8Of(c.made.get()), c.expected);
    }
}

TEST(CFString, GetBytesReplacesOnlyTheCharactersTheEncodingLacks) {
    const UniChar chars[] = {0xD800, 'a', 0xD83D, 0xDE00, 0x20AC};
    StringRef text = StringRef::adopt(CFStringCreateWithCharacters(nullptr, chars, 5));
    UInt8 buffer[16] = {};
    CFIndex used = 0;
    // The result counts UTF-16 units, so the surrogate pair counts as two and the total is 5. The
    // lone 0xD800 becomes the loss byte.
    EXPECT_EQ(CFStringGetBytes(text.get(), CFRangeMake(0, 5), kCFStringEncodingUTF8, '?', false,
                               buffer, sizeof buffer, &used),
              5);
    // Nine bytes in all: one for the question mark, one for the letter, four for the pair and
    // three for the euro sign.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(used)),
              "?a\xF0\x9F\x98\x80\xE2\x82\xAC");
    // Without a loss byte the conversion stops before the first such character.
    EXPECT_EQ(CFStringGetBytes(text.get(), CFRangeMake(1, 4), kCFStringEncodingMacRoman, 0, false,
                               buffer, sizeof buffer, &used),
              1);
    // The range starts at the letter a, which converts to one byte. The pair after it does not
    // exist in Mac OS Roman, so the euro sign is not reached, although that encoding has it.
    EXPECT_EQ(used, 1);
}

TEST(CFString, CompareIsByUtf16UnitsAndHonoursOptions) {
    // The first differing unit decides, and a string that is a prefix of the other sorts first.
    // Capitals come before small letters, as 0x41 is below 0x61.
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("abd"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ab"), 0), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), 0), kCFCompareLessThan);
    EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
    // Digits are compared as numbers, 10 against 9. Unit by unit the result would be the opposite,
    // since 1 sorts before 9.
    EXPECT_EQ(CFStringCompare(CFSTR("item10"), CFSTR("item9"), kCFCompareNumerically),
              kCFCompareGreaterThan);
    // U+FF21 sorts below a surrogate pair's first unit in UTF-8 order but above in UTF-16.
    StringRef high =
        StringRef::adopt(CFStringCreateWithCString(nullptr, "\xEF\xBC\xA1", kCFStringEncodingUTF8));
    StringRef astral = StringRef::adopt(
        CFStringCreateWithCString(nullptr, "\xF0\x9F\x98\x80", kCFStringEncodingUTF8));
    // The first units are 0xFF21 and 0xD83D, so the first string is greater. Comparing the UTF-8
    // bytes 0xEF and 0xF0 would say less.
    EXPECT_EQ(CFStringCompare(high.get(), astral.get(), 0), kCFCompareGreaterThan);
}

TEST(CFString, MutableStringsChangeAndImmutableCopiesShare) {
    CFMutableStringRef m = CFStringCreateMutable(nullptr, 0);
    CFStringAppendCString(m, "Out", kCFStringEncodingUTF8);
    CFStringAppend(m, CFSTR("put"));
    CFStringAppendFormat(m, nullptr, CFSTR(" %d"), 3);
    EXPECT_EQ(utf8Of(m), "Output 3");
    // Copying a mutable string must give a new object, or the deletion below would change the copy
    // too.
    CFStringRef copy = CFStringCreateCopy(nullptr, m);
    EXPECT_NE(copy, m);
    // Removes the first three units, so "Output 3" becomes "put 3".
    CFStringDelete(m, CFRangeMake(0, 3));
    EXPECT_EQ(utf8Of(m), "put 3");
    EXPECT_EQ(utf8Of(copy), "Output 3");
    CFStringRef copyOfCopy = CFStringCreateCopy(nullptr, copy);
    // An immutable string cannot change, so its copy may be the same object with one more
    // reference. Both references still need their own release.
    EXPECT_EQ(copyOfCopy, copy);
    CFRelease(copyOfCopy);
    CFRelease(copy);
    CFRelease(m);
}

// Suites whose name ends in DeathTest are run by GoogleTest before the others.
TEST(CFStringDeathTest, ChangingAnImmutableStringStops) {
    StringRef s = StringRef::adopt(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
    // The cast gets past the compiler, so the stop has to come from the check at run time, with a
    // message that contains this word.
    EXPECT_DEATH(CFStringAppend(const_cast<CFMutableStringRef>(s.get()), CFSTR("y")), "immutable");
}

} // namespace
