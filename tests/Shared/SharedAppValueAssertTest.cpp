// The shared file's location relies on each user's preferences folder lying below that
// user's home. The folder lookups here are replaced by ones that break that layout, to
// see the library stop with its assertion message.

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"

#include <Carbon/Carbon.h>
#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string gPreferencesPath;
std::string gHomePath;

} // namespace

// Stands in for the library's folder lookups in this program only.
OSErr FSFindFolder(FSVolumeRefNum, OSType folderType, Boolean, FSRef* foundRef) {
    const std::string& path = folderType == kPreferencesFolderType      ? gPreferencesPath
                              : folderType == kDomainTopLevelFolderType ? gHomePath
                                                                        : std::string("/tmp");
    std::strcpy(foundRef->hidden, path.c_str());
    return noErr;
}

namespace {

TEST(SharedAppValueDeathTest, PreferencesOutsideTheHomeStopTheProgram) {
    struct Case {
        const char* preferences;
        const char* home;
        const char* message;
    } cases[] = {
        {"/home/a", "/home/a/longer",
         "^Shared/CFPreferencesShared/CFPreferences_SharedAppValue:[0-9]+: failed assertion "
         "`strlen\\( prefsPath \\) > strlen\\( homePath \\)'\n$"},
        {"/elsewhere/.config", "/home/a",
         "^Shared/CFPreferencesShared/CFPreferences_SharedAppValue:[0-9]+: failed assertion "
         "`strncmp\\( prefsPath, homePath, strlen\\( homePath \\) \\) == 0'\n$"},
    };
    CFRef<CFStringRef> app = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, "com.orvane.test.assert", kCFStringEncodingUTF8));
    CFRef<CFStringRef> key = CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(nullptr, "Volume", kCFStringEncodingUTF8));
    for (const Case& c : cases) {
        gPreferencesPath = c.preferences;
        gHomePath = c.home;
        EXPECT_DEATH(CFPreferences_CopySharedAppValue(key.get(), app.get()), c.message);
    }
}

} // namespace
