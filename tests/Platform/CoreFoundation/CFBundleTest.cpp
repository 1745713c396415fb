/*
 * Checks how a bundle is found, read and created, using the test program's own bundle as the
 * sample. References from Copy functions are adopted by CFRef, which releases them, while those
 * from Get functions stay with the bundle and are not released.
 */
#include "CFTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace CFTest;

// This program lies in CFBundleTest.app/Contents/MacOS/, so that folder is its bundle.
TEST(CFBundle, MainBundleOfAProgramInsideABundle) {
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    // Asking again must give the same object, not an equal one.
    EXPECT_EQ(CFBundleGetMainBundle(), main);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(main), CFSTR("com.orvane.test.bundle")));
    EXPECT_TRUE(
        CFEqual(CFBundleGetValueForInfoDictionaryKey(main, CFSTR("CFBundleShortVersionString")),
                CFSTR("1.8.1")));
    EXPECT_EQ(CFBundleGetValueForInfoDictionaryKey(main, CFSTR("Absent")), nullptr);

    CFRef<CFURLRef> url = CFRef<CFURLRef>::adopt(CFBundleCopyBundleURL(main));
    CFRef<CFStringRef> name = CFRef<CFStringRef>::adopt(CFURLCopyLastPathComponent(url.get()));
    EXPECT_TRUE(CFEqual(name.get(), CFSTR("CFBundleTest.app")));
    CFRef<CFURLRef> executable = CFRef<CFURLRef>::adopt(CFBundleCopyExecutableURL(main));
    CFRef<CFURLRef> auxiliary =
        CFRef<CFURLRef>::adopt(CFBundleCopyAuxiliaryExecutableURL(main, CFSTR("CFBundleTest")));
    ASSERT_TRUE(executable);
    // The program's file reached by two routes: as the bundle's executable and by its name as an
    // auxiliary one.
    EXPECT_TRUE(CFEqual(executable.get(), auxiliary.get()));
    // A missing tool gives null, so there is nothing to release.
    EXPECT_EQ(CFBundleCopyAuxiliaryExecutableURL(main, CFSTR("NoSuchTool")), nullptr);
}

TEST(CFBundle, ResourcesAndLocalisedResources) {
    CFBundleRef main = CFBundleGetMainBundle();
    CFRef<CFURLRef> about = CFRef<CFURLRef>::adopt(
        CFBundleCopyResourceURL(main, CFSTR("About"), CFSTR("txt"), nullptr));
    ASSERT_TRUE(about);
    UInt8 path[1024];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(about.get(), true, path, sizeof path));
    EXPECT_EQ(readFile(reinterpret_cast<char*>(path)), "About this test.\n");
    // The caller names no localisation; the lookup has to find the strings file by itself.
    CFRef<CFURLRef> strings = CFRef<CFURLRef>::adopt(
        CFBundleCopyResourceURL(main, CFSTR("Localizable"), CFSTR("strings"), nullptr));
    EXPECT_TRUE(strings);
    EXPECT_EQ(CFBundleCopyResourceURL(main, CFSTR("About"), CFSTR("rtf"), nullptr), nullptr);
}

TEST(CFBundle, CreateFromAFolder) {
    CFRef<CFURLRef> main = CFRef<CFURLRef>::adopt(CFBundleCopyBundleURL(CFBundleGetMainBundle()));
    // Held as a plain reference and used again below, so each bundle is released by hand.
    CFBundleRef bundle = CFBundleCreate(nullptr, main.get());
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(CFEqual(CFBundleGetIdentifier(bundle), CFSTR("com.orvane.test.bundle")));
    CFRelease(bundle);
    CFRef<CFURLRef> missing = fileURL("/no/such/bundle.app", true);
    EXPECT_EQ(CFBundleCreate(nullptr, missing.get()), nullptr);
    ScratchFolder plain;
    CFRef<CFURLRef> folder = fileURL(plain.path(), true);
    bundle = CFBundleCreate(nullptr, folder.get());
    // An existing folder counts as a bundle even if it supplies no identifier, whereas the missing
    // path above gives null.
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(CFBundleGetIdentifier(bundle), nullptr);
    CFRelease(bundle);
}

} // namespace
