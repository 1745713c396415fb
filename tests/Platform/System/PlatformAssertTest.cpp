/*
 * Checks what a failed PLATFORM_ASSERT prints, a shortened source name and the condition's own
 * text, and that a true condition has no effect.
 */
#include "System/PlatformAssert.h"

#include <gtest/gtest.h>

#include <string>

TEST(PlatformAssert, SourceNameStartsAtSharedAndDropsTheExtension) {
    struct Case {
        const char* file;
        const char* shown;
    } cases[] = {
        {"/src/velto/Shared/CFPreferencesShared/CFPreferences_SharedAppValue.cpp",
         "Shared/CFPreferencesShared/CFPreferences_SharedAppValue"},
        {"/a/Shared/x/Shared/Uninstallers/UninstallerEngine.cpp", "Shared/Uninstallers/UninstallerEngine"},
        {"/a/b.dir/c", "/a/b.dir/c"},
        {"tool.cpp", "tool"},
    };
    // With two Shared folders in a path, the name starts at the first. The dot in b.dir belongs to
    // a folder, so nothing is cut there.
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(Platform::AssertSourceName(c.file)), c.shown) << c.file;
    }
}

TEST(PlatformAssertDeathTest, PrintsTheConditionAsWrittenAndAborts) {
    const char* prefsPath = "/home/a";
    const char* homePath = "/home/a";
    // Both strings have 7 characters, so 7 > 7 fails.
    EXPECT_DEATH(PLATFORM_ASSERT(__builtin_strlen( prefsPath ) > __builtin_strlen( homePath )),
                 "^[^\n]*PlatformAssertTest:[0-9]+: failed assertion `__builtin_strlen\\( prefsPath "
                 "\\) > __builtin_strlen\\( homePath \\)'\n$");
}

TEST(PlatformAssert, TrueConditionDoesNothing) {
    PLATFORM_ASSERT(1 + 1 == 2);
    SUCCEED();
}
