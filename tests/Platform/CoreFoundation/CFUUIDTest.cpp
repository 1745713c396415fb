/*
 * Checks that constant UUIDs are shared objects which outlive a release, while created ones are
 * separate objects that compare by value. The constant is made before main runs, so the runtime
 * has to work during static initialisation, and the first test then asks for the same bytes again.
 */
#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

namespace {

// Made by a static initialiser, as a library's interface identifiers are.
const CFUUIDRef sEarly =
    CFUUIDGetConstantUUIDWithBytes(nullptr, 0x9d, 0xc7, 0xb7, 0x80, 0x9e, 0xc0, 0x11, 0xd4, 0xa5,
                                   0x4f, 0x00, 0x0a, 0x27, 0x05, 0x28, 0x61);

TEST(CFUUID, ConstantsAreUniqueImmortalObjects) {
    CFUUIDRef again =
        CFUUIDGetConstantUUIDWithBytes(nullptr, 0x9d, 0xc7, 0xb7, 0x80, 0x9e, 0xc0, 0x11, 0xd4,
                                       0xa5, 0x4f, 0x00, 0x0a, 0x27, 0x05, 0x28, 0x61);
    EXPECT_EQ(again, sEarly);
    // This gives back a reference the test does not own. The constant must survive it, since the
    // lines below go on using the same object.
    CFRelease(again);
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(sEarly);
    EXPECT_EQ(bytes.byte0, 0x9d);
    EXPECT_EQ(bytes.byte15, 0x61);
    CFRef<CFUUIDRef> made = CFRef<CFUUIDRef>::adopt(CFUUIDCreateFromUUIDBytes(nullptr, bytes));
    // A created UUID has an address of its own, but equal bytes must give equality and an equal
    // hash, or lookups by UUID would miss.
    EXPECT_NE(made.get(), sEarly);
    EXPECT_TRUE(CFEqual(made.get(), sEarly));
    EXPECT_EQ(CFHash(made.get()), CFHash(sEarly));
    CFRef<CFStringRef> text = CFRef<CFStringRef>::adopt(CFUUIDCreateString(nullptr, sEarly));
    EXPECT_TRUE(CFEqual(text.get(), CFSTR("9DC7B780-9EC0-11D4-A54F-000A27052861")));
    CFRef<CFUUIDRef> parsed = CFRef<CFUUIDRef>::adopt(CFUUIDCreateFromString(nullptr, text.get()));
    EXPECT_TRUE(CFEqual(parsed.get(), sEarly));
    EXPECT_EQ(CFUUIDCreateFromString(nullptr, CFSTR("9DC7B780")), nullptr);
}

TEST(CFUUID, CreatedIdentifiersDiffer) {
    CFRef<CFUUIDRef> a = CFRef<CFUUIDRef>::adopt(CFUUIDCreate(nullptr));
    CFRef<CFUUIDRef> b = CFRef<CFUUIDRef>::adopt(CFUUIDCreate(nullptr));
    EXPECT_FALSE(CFEqual(a.get(), b.get()));
    // The upper half of byte 6 is the version in the standard UUID layout, and 4 marks a random
    // one: 0x4F shifted by four gives 4.
    EXPECT_EQ(CFUUIDGetUUIDBytes(a.get()).byte6 >> 4, 4);
}

} // namespace
