/*
 * Checks the ownership and comparison rules of the Core Foundation containers, data, dates and
 * base calls. References are mostly held raw and released by hand, so that the retain counts can
 * be followed: a count is the test's own reference plus one for each container that holds the
 * object. The death tests cover misuse that must stop the program instead of returning an error.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Creates a new string that the caller must release. Its count starts at 1, which the tests rely
// on when they count references.
CFStringRef makeString(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

TEST(CFDictionary, StandardCallbacksRetainKeysAndValuesAndCompareByContent) {
    // A capacity of 0 sets no limit on the number of entries.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = makeString("BitDepth");
    CFStringRef value = makeString("24");
    CFDictionarySetValue(dict, key, value);
    // One reference is the test's, the other the dictionary's.
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    // Another object with the same text finds the entry.
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("BitDepth")), value);
    EXPECT_EQ(CFDictionaryGetCount(dict), 1);

    // Setting the same value again must not free it on the way.
    CFDictionarySetValue(dict, CFSTR("BitDepth"), value);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    // Add leaves an entry that exists alone, and replace below leaves a missing one missing; set
    // is the call that does both.
    CFDictionaryAddValue(dict, key, CFSTR("ignored"));
    EXPECT_EQ(CFDictionaryGetValue(dict, key), value);
    CFDictionaryReplaceValue(dict, CFSTR("absent"), value);
    EXPECT_FALSE(CFDictionaryContainsKey(dict, CFSTR("absent")));

    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, dict);
    EXPECT_TRUE(CFEqual(copy, dict));
    // The test, the dictionary and its copy hold one reference each.
    EXPECT_EQ(CFGetRetainCount(value), 3);

    CFDictionaryRemoveValue(dict, CFSTR("BitDepth"));
    EXPECT_EQ(CFDictionaryGetCount(dict), 0);
    // The removal gave up the reference of dict; those of the test and the copy remain.
    EXPECT_EQ(CFGetRetainCount(value), 2);
    EXPECT_FALSE(CFEqual(copy, dict));
    CFRelease(copy);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(value), 1);
    CFRelease(dict);
    CFRelease(key);
    CFRelease(value);
}

// Without callbacks the dictionary neither retains nor looks into what it holds. Keys are compared
// by address, which is why pointers to plain ints can be used.
TEST(CFDictionary, NullCallbacksKeepPlainPointers) {
    static int a, b;
    const void* keys[] = {&a, &b};
    const void* values[] = {&b, &a};
    CFDictionaryRef dict = CFDictionaryCreate(nullptr, keys, values, 2, nullptr, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(dict, &a), &b);
    const void* gotKeys[2];
    const void* gotValues[2];
    CFDictionaryGetKeysAndValues(dict, gotKeys, gotValues);
    // The order of the entries is not fixed, so each key is looked up again to show that both
    // arrays run in step.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CFDictionaryGetValue(dict, gotKeys[i]), gotValues[i]);
    }
    CFRelease(dict);
}

TEST(CFDictionaryDeathTest, ChangingAnImmutableDictionaryStops) {
    const void* keys[] = {CFSTR("k")};
    const void* values[] = {CFSTR("v")};
    CFDictionaryRef dict = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // The statement runs in a child process, so dict is unchanged here and still has to be
    // released. The cast gets past the compiler and leaves the check at run time to catch the
    // change.
    EXPECT_DEATH(
        CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(dict), CFSTR("k"), CFSTR("w")),
        "immutable");
    CFRelease(dict);
}

TEST(CFArray, RetainsValuesAndComparesByContent) {
    CFStringRef s = makeString("x");
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, s);
    CFArrayAppendValue(array, CFSTR("y"));
    // Inserting at the front moves the others up: the array is now w, x, y, and s has index 1.
    CFArrayInsertValueAtIndex(array, 0, CFSTR("w"));
    EXPECT_EQ(CFGetRetainCount(s), 2);
    EXPECT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), s);
    // The search uses another object with the same text, so it must compare contents.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array, CFRangeMake(0, 3), CFSTR("x")), 1);
    const void* values[] = {CFSTR("w"), CFSTR("x"), CFSTR("y")};
    CFArrayRef expected = CFArrayCreate(nullptr, values, 3, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(CFEqual(array, expected));
    // Putting the same object in its own place retains it once and releases it once, so the count
    // stays 2.
    CFArraySetValueAtIndex(array, 1, s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFArrayRemoveValueAtIndex(array, 1);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFArrayRemoveAllValues(array);
    EXPECT_EQ(CFArrayGetCount(array), 0);
    CFRelease(expected);
    CFRelease(array);
    CFRelease(s);
}

TEST(CFData, CopiesOrBorrowsBytesAsAsked) {
    UInt8 bytes[] = {1, 2, 3};
    CFDataRef copied = CFDataCreate(nullptr, bytes, 3);
    // Changes the source after the copy was made; the copy must still begin with 1.
    bytes[0] = 9;
    EXPECT_EQ(CFDataGetBytePtr(copied)[0], 1);
    // kCFAllocatorNull as the deallocator means that the bytes stay the caller's, so the buffer
    // must outlive the object.
    CFDataRef borrowed = CFDataCreateWithBytesNoCopy(nullptr, bytes, 3, kCFAllocatorNull);
    EXPECT_EQ(CFDataGetBytePtr(borrowed), bytes);
    CFRelease(borrowed); // must not free a stack buffer
    auto* heap = static_cast<UInt8*>(std::malloc(3));
    std::memcpy(heap, bytes, 3);
    CFDataRef owned = CFDataCreateWithBytesNoCopy(nullptr, heap, 3, kCFAllocatorDefault);
    // The heap bytes are 9, 2, 3, taken after the change, and the copy holds 1, 2, 3.
    EXPECT_FALSE(CFEqual(owned, copied));
    CFRelease(owned); // frees heap; the leak checker would see it otherwise

    CFMutableDataRef m = CFDataCreateMutableCopy(nullptr, 0, copied);
    CFDataAppendBytes(m, bytes, 3);
    EXPECT_EQ(CFDataGetLength(m), 6);
    // The data was 1, 2, 3, 9, 2, 3; without the first three bytes it begins with 9.
    CFDataDeleteBytes(m, CFRangeMake(0, 3));
    EXPECT_EQ(CFDataGetBytePtr(m)[0], 9);
    CFRelease(m);
    CFRelease(copied);
}

TEST(CFDate, AbsoluteTimeCountsFrom2001) {
    CFDateRef date = CFDateCreate(nullptr, 0);
    EXPECT_EQ(CFDateGetAbsoluteTime(date), 0);
    CFStringRef text = CFCopyDescription(date);
    EXPECT_TRUE(CFEqual(text, CFSTR("2001-01-01T00:00:00Z")));
    CFRelease(text);
    CFRelease(date);
    // 7e8 seconds is a little over 22 years, so this holds on a clock set later than early 2023.
    EXPECT_GT(CFAbsoluteTimeGetCurrent(), 7e8);
}

TEST(CFBaseDeathTest, NullObjectsStop) {
    EXPECT_DEATH(CFRelease(nullptr), "NULL");
    // The object is real but no string. The cast hides that from the compiler, so the type has to
    // be checked at run time.
    EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), "wrong type");
}

} // namespace
