/*
 * Exercises the handle-based memory calls: allocation, locking, resizing, splicing with Munger,
 * and the error that MemError reports afterwards. Small helpers build a handle from text and read
 * it back, so most checks compare strings and block addresses. The MacMemory fixture compares the
 * number of live handles before and after each test, so a test has to dispose of what it
 * allocates. Hooks from the testing header make a chosen call fail.
 */
#include <Carbon/Carbon.h>
#include <Carbon/MacMemoryTesting.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using namespace Platform::MacMemoryTesting;

namespace {

bool IsLocked(Handle h) {
    return (HGetState(h) & kHandleLockedFlag) != 0;
}

// Takes the length from the handle, so zero bytes inside the block are kept and no terminator is
// needed.
std::string Contents(Handle h) {
    return std::string(*h, static_cast<std::size_t>(GetHandleSize(h)));
}

// Does not check the allocation, so use it only where NewHandle is expected to succeed. The block
// holds exactly the text, without a terminator.
Handle HandleWith(const std::string& text) {
    Handle h = NewHandle(static_cast<Size>(text.size()));
    std::memcpy(*h, text.data(), text.size());
    return h;
}

// The live count is taken when the fixture is constructed, before the test body runs, and TearDown
// demands the same number again. A leaked handle therefore fails the test that leaked it.
class MacMemory : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(LiveHandleCount(), fLiveAtStart); }

    FailureScope fFailures;
    long fLiveAtStart = LiveHandleCount();
};

} // namespace

TEST_F(MacMemory, NewHandleClearIsZeroFilledAndDisposeFreesIt) {
    Handle h = NewHandleClear(8);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(Contents(h), std::string(8, '\0'));
    EXPECT_EQ(LiveHandleCount(), fLiveAtStart + 1);
    DisposeHandle(h);
    EXPECT_EQ(MemError(), noErr);
}

TEST_F(MacMemory, LockFlagIsBitSevenOfTheState) {
    Handle h = NewHandle(4);
    EXPECT_EQ(HGetState(h), 0);
    HLock(h);
    // Compared as an unsigned byte, because bit seven alone reads as -128 in a signed one.
    EXPECT_EQ(static_cast<UInt8>(HGetState(h)), 0x80);
    HUnlock(h);
    EXPECT_FALSE(IsLocked(h));
    DisposeHandle(h);
}

TEST_F(MacMemory, UnlockedBlockMovesWhenResizedAndKeepsItsBytes) {
    Handle h = HandleWith("abcd");
    Ptr before = *h;
    SetHandleSize(h, 6);
    EXPECT_EQ(MemError(), noErr);
    // An unlocked block must change its address on a resize, even when it shrinks, so code that
    // keeps a plain pointer across the call is caught. The old address is only compared, never
    // read through.
    EXPECT_NE(*h, before);
    // Only the first four bytes are compared, since nothing is promised about the two added by
    // growing.
    EXPECT_EQ(Contents(h).substr(0, 4), "abcd");
    before = *h;
    SetHandleSize(h, 2);
    EXPECT_NE(*h, before);
    EXPECT_EQ(Contents(h), "ab");
    DisposeHandle(h);
}

TEST_F(MacMemory, LockedBlockShrinksInPlaceButCannotGrow) {
    Handle h = HandleWith("abcd");
    HLock(h);
    Ptr before = *h;
    // Growing from 4 to 8 would need the block to move, which the lock forbids, so address, size
    // and bytes must all stay. Shrinking needs no move and succeeds, and the lock stays set.
    SetHandleSize(h, 8);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(*h, before);
    EXPECT_EQ(Contents(h), "abcd");
    SetHandleSize(h, 3);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(*h, before);
    EXPECT_EQ(Contents(h), "abc");
    EXPECT_TRUE(IsLocked(h));
    DisposeHandle(h);
}

TEST_F(MacMemory, MungerCutsReplacesAndFinds) {
    // A successful result is the offset just after the replacement: taking "b" at offset 1 and
    // putting in "XYZ" gives 1 + 3 = 4. For find only it is where the match starts, and -1 means
    // no match or an offset beyond the end.
    struct Case {
        const char* name;
        long offset;
        const char* pattern; // null: the len1 bytes at offset
        long len1;
        const char* replacement; // null: find only
        long result;
        std::string after;
    };
    const Case cases[] = {
        {"cut the middle", 2, nullptr, 2, "", 2, "abef"},
        {"cut to the end", 4, nullptr, -1, "", 4, "abcd"},
        {"replace with longer", 1, nullptr, 1, "XYZ", 4, "aXYZcdef"},
        {"insert at the end", 6, nullptr, 0, "gh", 8, "abcdefgh"},
        {"replace a found pattern", 0, "cd", 2, "-", 3, "ab-ef"},
        {"find only", 1, "de", 2, nullptr, 3, "abcdef"},
        {"pattern absent", 0, "zz", 2, "", -1, "abcdef"},
        {"offset past the end", 7, nullptr, 1, "", -1, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = HandleWith("abcdef");
        // An empty replacement and a null one both have length 0 but differ: the empty one cuts
        // the bytes out, while null leaves the block unchanged.
        long len2 = c.replacement ? static_cast<long>(std::strlen(c.replacement)) : 0;
        EXPECT_EQ(Munger(h, c.offset, c.pattern, c.len1, c.replacement, len2), c.result);
        EXPECT_EQ(Contents(h), c.after);
        DisposeHandle(h);
    }
}

TEST_F(MacMemory, MungerUnderALockShrinksInPlaceAndRefusesToGrow) {
    Handle h = HandleWith("abcdef");
    HLock(h);
    Ptr before = *h;
    EXPECT_EQ(Munger(h, 0, nullptr, 2, "", 0), 0);
    EXPECT_EQ(*h, before);
    EXPECT_EQ(Contents(h), "cdef");
    // Replacing one byte by three would grow the block from 4 to 6 bytes, which the lock forbids.
    // The error comes back as the result itself, where an offset would otherwise be, as well as
    // through MemError.
    EXPECT_EQ(Munger(h, 0, nullptr, 1, "XYZ", 3), memFullErr);
    EXPECT_EQ(MemError(), memFullErr);
    EXPECT_EQ(Contents(h), "cdef");
    DisposeHandle(h);
}

TEST_F(MacMemory, BadHandlesAndSizesReportErrors) {
    EXPECT_EQ(NewHandle(-1), nullptr);
    EXPECT_EQ(MemError(), memSCErr);

    HLock(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);
    // A size of 0 is also valid for an empty block, so only MemError tells the two apart.
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    EXPECT_EQ(Munger(nullptr, 0, nullptr, 0, "", 0), nilHandleErr);

    Handle h = NewHandle(4);
    SetHandleSize(h, -1);
    EXPECT_EQ(MemError(), memSCErr);
    EXPECT_EQ(GetHandleSize(h), 4);
    DisposeHandle(h);
    DisposeHandle(h); // a second dispose is refused, not a double free
    EXPECT_EQ(MemError(), memWZErr);
}

TEST_F(MacMemory, HooksFailTheChosenCallOnly) {
    // NewHandle and NewHandleClear are counted together: the first call succeeds, the
    // NewHandleClear is the second and fails, and the third works again.
    FailNthNewHandle(2);
    Handle first = NewHandle(1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(NewHandleClear(1), nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    Handle third = NewHandle(1);
    EXPECT_NE(third, nullptr);

    FailNthSetHandleSize(1, memLockedErr);
    // The forced failure must leave the size at 1. The same request then succeeds, because the
    // hook acts on one call only.
    SetHandleSize(first, 4);
    EXPECT_EQ(MemError(), memLockedErr);
    EXPECT_EQ(GetHandleSize(first), 1);
    SetHandleSize(first, 4);
    EXPECT_EQ(MemError(), noErr);

    FailNthMunger(1);
    EXPECT_EQ(Munger(first, 0, nullptr, 1, "", 0), memFullErr);
    EXPECT_EQ(GetHandleSize(first), 4);
    EXPECT_EQ(Munger(first, 0, nullptr, 1, "", 0), 0);

    DisposeHandle(first);
    DisposeHandle(third);
}

TEST_F(MacMemory, MemErrorIsKeptPerThread) {
    EXPECT_EQ(NewHandle(-1), nullptr);
    // Starts at a value other than noErr, so the check passes only if the thread really stored its
    // result. The join makes it complete before it is read.
    OSErr seenByOtherThread = 1;
    std::thread([&] { seenByOtherThread = MemError(); }).join();
    EXPECT_EQ(seenByOtherThread, noErr);
    EXPECT_EQ(MemError(), memSCErr);
}
