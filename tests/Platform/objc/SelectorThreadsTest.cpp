// Selectors made and looked up from many threads at once.

#include "objc/objc.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ObjCRuntimeThreads, SelectorsFromManyThreadsAreTheSame) {
    std::vector<SEL> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // i is captured by value because the loop goes on changing it. Each thread writes only its
        // own element of seen, so no lock is needed.
        threads.emplace_back([&seen, i]() {
            for (int n = 0; n < 200; ++n) {
                // All eight threads register the same 200 names, so they meet on the same entries.
                sel_registerName(("threaded" + std::to_string(n) + ":").c_str());
            }
            seen[i] = sel_registerName("threaded7:");
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (SEL s : seen) {
        EXPECT_EQ(s, seen[0]);
    }
}

} // namespace
