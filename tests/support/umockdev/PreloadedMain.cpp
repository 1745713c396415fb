// The main() of a test that builds a umockdev test bed: umockdev's uevents and emulated
// nodes work only in a process that runs under its preload, so the test starts itself
// again under it (the programs it starts inherit it), then runs GoogleTest.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kPreload = "libumockdev-preload.so.0";
constexpr const char* kMarker = "VELTO_UMOCKDEV_PRELOADED";

void restartUnderPreload(char** argv) {
    const char* current = std::getenv("LD_PRELOAD");
    std::string preload = kPreload;
    if (current != nullptr && *current != '\0') {
        preload += std::string(":") + current;
    }
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    // The sanitizers' runtimes want to come first in the library list; here umockdev's
    // preload does, which changes nothing that the tests look at.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = "verify_asan_link_order=0";
    if (asan != nullptr && *asan != '\0') {
        options += std::string(":") + asan;
    }
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::setenv(kMarker, "1", 1);
    ::execv("/proc/self/exe", argv);
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv(kMarker) == nullptr) {
        restartUnderPreload(argv);
        // exec failed: run as we are, and the bed's tests will say what is missing.
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
