/*
 * Hammers reference counts and constant creation from several threads at once. The first test
 * compares what eight threads got after joining them; the second makes two threads race to drop
 * the last reference to a dictionary.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The daemon's listener thread and its main thread share objects: counts must stay exact
// and constants must be made once, whichever thread asks first.
TEST(CFThreading, CountsAndConstantsAcrossThreads) {
    CFStringRef shared = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
    // Sized before the threads start: each thread writes its own slot, so the vectors need no
    // lock.
    std::vector<CFStringRef> constants(8);
    std::vector<CFUUIDRef> uuids(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                // Eight threads make 160000 balanced pairs; one lost update would leave a count
                // other than 1.
                CFRetain(shared);
                CFRelease(shared);
            }
            constants[t] = CFSTR("made by whichever thread comes first");
            uuids[t] = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                      12, 13, 14, 15, 16);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(CFGetRetainCount(shared), 1);
    for (int t = 1; t < 8; ++t) {
        EXPECT_EQ(constants[t], constants[0]);
        EXPECT_EQ(uuids[t], uuids[0]);
    }
    CFRelease(shared);
}

TEST(CFThreading, ObjectReleasedLastOnAnotherThreadIsFreedOnce) {
    for (int round = 0; round < 200; ++round) {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(dict, CFSTR("k"), CFSTR("v"));
        // The count is now two, one reference for each thread, so whichever releases second frees
        // the dictionary. A double free would show as a crash, not as a failed expectation.
        CFRetain(dict);
        std::thread other([dict] { CFRelease(dict); });
        CFRelease(dict);
        other.join();
    }
}

} // namespace
