// What the helper keeps of its caller's environment: the variables it needs, nothing that a
// library would read (ICU's data folder, the loader's, a home or a locale).

#include "Uninstaller/UninstallerHelper/HelperEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

// Replaces the process's environment with twelve known variables, calls KeepOnlyHelperEnvironment
// and expects exactly six to remain, with their values unchanged. The remaining entries are read
// straight from environ, so an unexpected extra one fails the test too.
extern char** environ;

namespace {

// Sorts the entries because environ promises no order. The check of the table itself is needed
// because clearenv may leave environ null; the result is then an empty list.
std::vector<std::string> Environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(HelperEnvironment, OnlyTheServiceTheTrampolineAndTheDisplayStay) {
    ::clearenv();
    const char* caller[][2] = {
        {"ICU_DATA", "/home/attacker/icu"},
        {"LD_LIBRARY_PATH", "/home/attacker/lib"},
        {"HOME", "/home/attacker"},
        {"LANG", "xx_XX.UTF-8"},
        {"XML_CATALOG_FILES", "/tmp/cat"},
        {"AUTHD_SOCKET", "/run/test/socket"},
        {"AUTHD_TRAMPOLINE", "/t/trampoline"},
        {"AUTHD_PRIVILEGED_REFERENCE_FD", "3"},
        {"DISPLAY", ":7"},
        {"XAUTHORITY", "/home/a/.Xauthority"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"XDG_CONFIG_HOME", "/home/attacker/cfg"},
    };
    for (const auto& [name, value] : caller) {
        ASSERT_EQ(::setenv(name, value, 1), 0);
    }
    ASSERT_EQ(KeepOnlyHelperEnvironment(), 0);
    // XDG_RUNTIME_DIR stays while XDG_CONFIG_HOME goes, so a shared prefix is not enough to be
    // kept. The list is written in sorted order to match Environment().
    EXPECT_EQ(Environment(), (std::vector<std::string>{
                                 "AUTHD_PRIVILEGED_REFERENCE_FD=3",
                                 "AUTHD_SOCKET=/run/test/socket",
                                 "AUTHD_TRAMPOLINE=/t/trampoline",
                                 "DISPLAY=:7",
                                 "XAUTHORITY=/home/a/.Xauthority",
                                 "XDG_RUNTIME_DIR=/run/user/1000",
                             }));
}

} // namespace
