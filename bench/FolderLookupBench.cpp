// The folder lookups that form the settings file's location, three per whole-file read:
//
//   BM_SettingsFolderLookups   the shared folder, the user's preferences and the home,
//                              all present and free of links
//   BM_SettingsFolderLookups/passwd:1 the same with HOME unset, as for a root daemon
//                              started without one: the home comes from the passwd entry
//   BM_LinkedHomeLookups       the same with the home reached through a symbolic link,
//                              which each lookup must check component by component

#include "TemporaryHome.h"

#include <Carbon/Carbon.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

bool FindThree(Boolean create) {
    FSRef ref;
    return FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, create, &ref) == noErr &&
           FSFindFolder(kUserDomain, kPreferencesFolderType, create, &ref) == noErr &&
           FSFindFolder(kUserDomain, kDomainTopLevelFolderType, create, &ref) == noErr;
}

// The folders are there already, so a lookup that may create them costs what the
// settings read pays; only a real home without a preferences folder is left alone.
void RunLookups(benchmark::State& state) {
    if (!FindThree(kDontCreateFolder)) {
        state.SkipWithError("the preferences folder is missing");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(FindThree(kCreateFolder));
    }
}

void BM_SettingsFolderLookups(benchmark::State& state) {
    TestSupport::TemporaryHome tree;
    FindThree(kCreateFolder);
    if (state.range(0) != 0) {
        ::unsetenv("HOME");
    }
    RunLookups(state);
}
BENCHMARK(BM_SettingsFolderLookups)
    ->ArgName("passwd")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void BM_LinkedHomeLookups(benchmark::State& state) {
    TestSupport::TemporaryHome tree;
    const fs::path linked = tree.tree() / "linked-home";
    fs::create_directory_symlink(tree.home(), linked);
    ::setenv("HOME", linked.c_str(), 1);
    FindThree(kCreateFolder);
    RunLookups(state);
}
BENCHMARK(BM_LinkedHomeLookups)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
