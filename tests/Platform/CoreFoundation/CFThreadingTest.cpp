/*
 * Runs CoreFoundation objects and file reads on several threads at once and checks what is left
 * when they have finished. It covers reference counts and constants shared by eight threads, a
 * last release that may fall on either of two threads, and readers of a file that is being
 * rewritten. Threads report through slots of their own or through atomics, and they are joined
 * before the results are judged or the shared objects released.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <System/ExchangeAwake.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The daemon's listener thread and its main thread share objects: counts must stay exact
// and constants must be made once, whichever thread asks first.
TEST(CFThreading, CountsAndConstantsAcrossThreads) {
    CFStringRef shared = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
    // Sized in advance with one slot for each thread. No two threads touch the same element and
    // the vectors never grow, so no lock is needed.
    std::vector<CFStringRef> constants(8);
    std::vector<CFUUIDRef> uuids(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value, because the loop goes on changing its own t while the
        // threads run.
        threads.emplace_back([&, t] {
            // Across eight threads this makes 160000 balanced pairs. A single lost update would
            // leave the count off 1 or free the string too early.
            for (int i = 0; i < 20000; ++i) {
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
        // Compares pointers: the threads must have received one object, not several equal ones.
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
        // Now there are two references, one for each thread. Either release may turn out to be the
        // last, and the repeated rounds give both orders a chance.
        CFRetain(dict);
        std::thread other([dict] { CFRelease(dict); });
        CFRelease(dict);
        other.join();
    }
}

// Readers on several threads, some in a callout of their own, while this process rewrites
// the file: every read is one whole version, kept copies and all.
TEST(CFThreading, ReadsOfAFileRewrittenMeanwhileGiveWholeVersions) {
    std::string folder = (std::filesystem::temp_directory_path() / "cf-threads-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so folder holds the real name
    // afterwards.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string path = folder + "/settings.plist";
    // Both versions have the same length but differ in every byte, so any mixture of them matches
    // neither.
    const std::string versions[2] = {std::string(200, 'a'), std::string(200, 'b')};
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the wait begins.
    std::ofstream(path, std::ios::binary) << versions[0];
    // Settled, so that the first reads are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()),
        false));
    auto dataOf = [](const std::string& bytes) {
        return CFRef<CFDataRef>::adopt(CFDataCreate(nullptr,
                                                    reinterpret_cast<const UInt8*>(bytes.data()),
                                                    static_cast<CFIndex>(bytes.size())));
    };
    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            while (writing.load()) {
                // Declared inside the loop, so that a reader with an odd index ends its callout
                // after each read and starts a new one for the next.
                std::optional<Platform::ExchangeAwake> callout;
                if (t % 2 == 1) {
                    callout.emplace();
                }
                CFDataRef data = nullptr;
                // A read that fails is not counted as torn; only bytes actually handed out are
                // judged.
                if (CFURLCreateDataAndPropertiesFromResource(nullptr, url.get(), &data, nullptr,
                                                             nullptr, nullptr)) {
                    CFRef<CFDataRef> owned = CFRef<CFDataRef>::adopt(data);
                    const std::string bytes(
                        reinterpret_cast<const char*>(CFDataGetBytePtr(owned.get())),
                        static_cast<std::size_t>(CFDataGetLength(owned.get())));
                    if (bytes != versions[0] && bytes != versions[1]) {
                        ++torn;
                    }
                }
            }
        });
    }
    int written = 0;
    for (int i = 0; i < 200; ++i) {
        written += CFURLWriteDataAndPropertiesToResource(url.get(), dataOf(versions[i % 2]).get(),
                                                         nullptr, nullptr)
                       ? 1
                       : 0;
    }
    // The readers loop until this is cleared, so it must come before the joins, and the folder may
    // go only after them.
    writing = false;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(written, 200);
    EXPECT_EQ(torn.load(), 0);
    std::filesystem::remove_all(folder);
}

} // namespace
