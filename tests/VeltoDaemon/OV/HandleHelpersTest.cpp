/*
 * Checks the helpers around Memory Manager handles: functions that throw a status as a bare int or
 * long, an allocator that reports failure by throwing, and a locker that keeps a handle locked for
 * a scope. Thrown turns the outcome of a call into text, so type and value are compared in one
 * step. Each test disposes of the handles it obtains.
 */
#include "VeltoDaemon/OV/HandleLocker.h"
#include "VeltoDaemon/OV/NewHandleInDefaultHeap.h"
#include "VeltoDaemon/OV/ThrowIfErrorFunc.h"

#include <Carbon/Carbon.h>
#include <Carbon/MacMemoryTesting.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace {

// Bit 0x80 of the handle's state is the lock flag.
bool IsLocked(Handle h) {
    return (HGetState(h) & 0x80) != 0;
}

// What a call threw: its type and value, or "none".
std::string Thrown(const std::function<void()>& call) {
    // Catch clauses do not convert between int and long, so each type reaches its own handler and
    // a wrong overload shows up in the text.
    try {
        call();
    } catch (int value) {
        return "int " + std::to_string(value);
    } catch (long value) {
        return "long " + std::to_string(value);
    } catch (...) {
        return "other";
    }
    return "none";
}

} // namespace

TEST(ThrowFunctions, ThrowTheBareStatusWithTheOverloadsType) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string thrown;
    };
    // The literals choose the overload: 0 is an int, 0L a long. A zero passes ThrowIfErrorFunc
    // silently, while ThrowErrorFunc throws even zero, and throws a long although it is given an
    // int literal.
    const Case cases[] = {
        {"int zero", [] { OV::ThrowIfErrorFunc(0); }, "none"},
        {"long zero", [] { OV::ThrowIfErrorFunc(0L); }, "none"},
        {"int IOReturn", [] { OV::ThrowIfErrorFunc(static_cast<int>(0xE00002C5)); },
         "int " + std::to_string(static_cast<int>(0xE00002C5))},
        {"int positive", [] { OV::ThrowIfErrorFunc(7); }, "int 7"},
        {"long negative", [] { OV::ThrowIfErrorFunc(-108L); }, "long -108"},
        {"long large", [] { OV::ThrowIfErrorFunc(LONG_MAX); }, "long " + std::to_string(LONG_MAX)},
        {"ThrowErrorFunc code", [] { OV::ThrowErrorFunc(1044); }, "long 1044"},
        {"ThrowErrorFunc zero", [] { OV::ThrowErrorFunc(0); }, "long 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Thrown(c.call), c.thrown) << c.name;
    }
}

TEST(NewHandleInDefaultHeap, ClearedBlockReadsAsZeros) {
    char** h = OV::NewHandleInDefaultHeap(8, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetHandleSize(h), 8);
    // The explicit length keeps the zero bytes; without it the string would end at the first one.
    EXPECT_EQ(std::string(*h, 8), std::string(8, '\0'));
    DisposeHandle(h);
}

TEST(NewHandleInDefaultHeap, FailureThrowsTheMemoryManagerCodeAsLong) {
    Platform::MacMemoryTesting::FailureScope failures;
    long live = Platform::MacMemoryTesting::LiveHandleCount();
    Platform::MacMemoryTesting::FailNthNewHandle(1);
    EXPECT_EQ(Thrown([] { OV::NewHandleInDefaultHeap(8, false); }), "long -108");
    // A negative size fails with a different code from the armed failure, so the helper cannot be
    // throwing one fixed value.
    EXPECT_EQ(Thrown([] { OV::NewHandleInDefaultHeap(-1, true); }), "long -116");
    EXPECT_EQ(Platform::MacMemoryTesting::LiveHandleCount(), live);
}

TEST(DeduceHandleAllocator, GivesTheDefaultHeapAllocatorWithoutReadingTheHandle) {
    // Null is enough here because the argument is not dereferenced.
    OV::HandleAllocator allocate = OV::DeduceHandleAllocator(nullptr);
    EXPECT_EQ(allocate, &OV::NewHandleInDefaultHeap);
    char** h = allocate(4, true);
    EXPECT_EQ(GetHandleSize(h), 4);
    DisposeHandle(h);
}

TEST(HandleLocker, OnlyTheOutermostLockerLocksAndUnlocks) {
    Handle h = NewHandle(4);
    {
        OV::HandleLocker outer(h);
        EXPECT_TRUE(IsLocked(h));
        {
            OV::HandleLocker inner(h);
            EXPECT_TRUE(IsLocked(h));
        }
        // The inner locker found the handle already locked, so its end leaves the lock to the
        // outer one.
        EXPECT_TRUE(IsLocked(h)) << "the inner locker must not unlock";
    }
    EXPECT_FALSE(IsLocked(h));
    DisposeHandle(h);
}

TEST(HandleLocker, LeavesAHandleLockedByOthersLocked) {
    Handle h = NewHandle(4);
    // Locked before the locker exists, so the lock is not the locker's to release.
    HLock(h);
    { OV::HandleLocker locker(h); }
    EXPECT_TRUE(IsLocked(h));
    DisposeHandle(h);
}
