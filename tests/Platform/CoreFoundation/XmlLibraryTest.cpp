// libxml2 stays out of a process until a property list is parsed: programs that never
// parse one (`veltoctl --version`) do not pay for loading it and the libraries behind it.

#include "CFTestSupport.h"

#include <CoreFoundation/CFPropertyList.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace CFTest;

constexpr const char* kFreshVariable = "VELTO_XML_LIBRARY_FRESH";

bool XmlLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libxml2.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The checks, in a process of their own: another test of this program may have parsed
// a list already.
TEST(XmlLibraryTest, InAFreshProcess) {
    if (std::getenv(kFreshVariable) == nullptr) {
        GTEST_SKIP() << "run by LoadedAtTheFirstParseAndNotBefore";
    }
    EXPECT_FALSE(XmlLibraryMapped());
    // Writing a list is this layer's own code.
    CFRef<CFStringRef> value = string("kept");
    CFRef<CFDataRef> written =
        CFRef<CFDataRef>::adopt(CFPropertyListCreateXMLData(nullptr, value.get()));
    ASSERT_TRUE(written);
    EXPECT_FALSE(XmlLibraryMapped());

    CFRef<CFPropertyListRef> parsed = CFRef<CFPropertyListRef>::adopt(
        CFPropertyListCreateFromXMLData(nullptr, written.get(), kCFPropertyListImmutable, nullptr));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(CFEqual(parsed.get(), value.get()));
    EXPECT_TRUE(XmlLibraryMapped());
}

TEST(XmlLibraryTest, LoadedAtTheFirstParseAndNotBefore) {
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=XmlLibraryTest.InAFreshProcess";
    char* argv[] = {program.data(), filter.data(), nullptr};
    std::vector<std::string> environment{std::string(kFreshVariable) + "=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> env;
    for (std::string& entry : environment) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
