/*
 * Exercises a handle-backed array through appending, deleting, looking up and walking with a
 * callback. The fixture compares the number of live handles before and after each test, so a
 * storage block that is not given back fails the test that leaked it. Armed failures make a chosen
 * allocation, resize or cut fail, and the tests then check the thrown long and the elements left
 * behind. Walk callbacks report through the unsigned long argument or through static variables.
 */
#include "VeltoDaemon/OV/Array.h"
#include "VeltoDaemon/OV/HandleLocker.h"

#include <Carbon/MacMemoryTesting.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Platform::MacMemoryTesting;

namespace {

// Reads by index rather than with ForEach, so the result is in ascending order and does not depend
// on the walk that some tests are checking.
std::vector<int> Elements(const OV::Array<int>& array) {
    std::vector<int> out;
    for (unsigned long i = 0; i < array.Count(); ++i) {
        out.push_back(array[i]);
    }
    return out;
}

struct Visit {
    std::vector<unsigned long> indices;
    // The default matches no index these tests reach, so the walk runs to its end.
    unsigned long stopAt = ~0UL;
};

// `data` must be the address of a Visit that outlives the walk. The index is noted and the element
// multiplied before the stop is decided, so the element at stopAt is changed too: with stopAt 2, a
// 30 there becomes 300 and the walk ends.
bool Record(OV::Array<int>& /*array*/, unsigned long index, int& element, unsigned long data) {
    auto* visit = reinterpret_cast<Visit*>(data);
    visit->indices.push_back(index);
    element *= 10;
    return index != visit->stopAt;
}

class ArrayFixture : public ::testing::Test {
protected:
    // Runs after the test body, when its local arrays are already destroyed.
    void TearDown() override { EXPECT_EQ(LiveHandleCount(), fLiveAtStart); }

    FailureScope fFailures;
    long fLiveAtStart = LiveHandleCount();
};

} // namespace

using ArrayTest = ArrayFixture;

TEST_F(ArrayTest, AppendReturnsTheIndexAndDeleteOfTheMiddleKeepsTheOrder) {
    OV::Array<int> array;
    EXPECT_EQ(array.Append(1), 0u);
    EXPECT_EQ(array.Append(2), 1u);
    EXPECT_EQ(array.Append(3), 2u);
    array.Delete(1);
    EXPECT_EQ(array.Count(), 2u);
    EXPECT_EQ(Elements(array), (std::vector<int>{1, 3}));
    EXPECT_TRUE(array.Contains(3));
    EXPECT_FALSE(array.Contains(2));
}

TEST_F(ArrayTest, ForEachWalksBackwardsChangesInPlaceAndStops) {
    OV::Array<int> array;
    for (int v : {1, 2, 3}) {
        array.Append(v);
    }
    Visit all;
    array.ForEach(&Record, reinterpret_cast<unsigned long>(&all));
    EXPECT_EQ(all.indices, (std::vector<unsigned long>{2, 1, 0}));
    EXPECT_EQ(Elements(array), (std::vector<int>{10, 20, 30}));

    Visit stopAtOnce;
    // The walk starts at the last index, 2 of three elements, so it ends after a single visit.
    stopAtOnce.stopAt = 2;
    array.ForEach(&Record, reinterpret_cast<unsigned long>(&stopAtOnce));
    EXPECT_EQ(stopAtOnce.indices, (std::vector<unsigned long>{2}));

    OV::Array<int> empty;
    Visit none;
    empty.ForEach(&Record, reinterpret_cast<unsigned long>(&none));
    EXPECT_TRUE(none.indices.empty());
}

TEST_F(ArrayTest, ForEachWithoutDataPassesTheArrayItself) {
    OV::Array<int> array;
    array.Append(5);
    // Static, so that a lambda without captures can write to it.
    static unsigned long seen;
    array.ForEach(
        [](OV::Array<int>&, unsigned long, int&, unsigned long data) {
            seen = data;
            return true;
        },
        0);
    EXPECT_EQ(seen, reinterpret_cast<unsigned long>(&array));
}

TEST_F(ArrayTest, ForEachLetsAThrowingVisitorsExceptionThroughAndUnlocks) {
    OV::Array<int> array;
    array.Append(1);
    EXPECT_THROW(
        array.ForEach([](OV::Array<int>&, unsigned long, int&, unsigned long) -> bool { throw 42; },
                      0),
        int);
    // The storage is unlocked again: it can grow.
    EXPECT_EQ(array.Append(2), 1u);
}

TEST_F(ArrayTest, MemoryFailuresThrowAsLongAndLeaveTheArrayUnchanged) {
    OV::Array<int> array;
    array.Append(1);
    array.Append(2);

    FailNthSetHandleSize(1);
    // The inner catch checks the value and rethrows, so that EXPECT_THROW can check the type as
    // well.
    EXPECT_THROW(
        {
            try {
                array.Append(3);
            } catch (long code) {
                EXPECT_EQ(code, -108);
                throw;
            }
        },
        long);
    // A code other than the resize failure's shows that Delete passes on the one it was given.
    FailNthMunger(1, -117);
    EXPECT_THROW(
        {
            try {
                array.Delete(0);
            } catch (long code) {
                EXPECT_EQ(code, -117);
                throw;
            }
        },
        long);
    EXPECT_EQ(Elements(array), (std::vector<int>{1, 2}));

    FailNthNewHandle(1);
    EXPECT_THROW(OV::Array<int>{}, long);
}

// The storage moves when it grows unlocked, and cannot grow while someone holds it locked:
// an access that forgot its lock would be caught here rather than pass by luck.
TEST_F(ArrayTest, StorageMovesOnGrowthAndALockedOneRefusesToGrow) {
    OV::Array<int> array;
    array.Append(1);
    static char* before;
    array.ForEach(
        [](OV::Array<int>&, unsigned long, int& element, unsigned long) {
            before = reinterpret_cast<char*>(&element);
            return true;
        },
        0);
    array.Append(2);
    static char* after;
    array.ForEach(
        [](OV::Array<int>&, unsigned long index, int& element, unsigned long) {
            // The walk meets index 1 first; only the address of element 0 can be compared with
            // `before`.
            if (index == 0) {
                after = reinterpret_cast<char*>(&element);
            }
            return true;
        },
        0);
    EXPECT_NE(before, after);

    // Growing from inside a walk, which holds the storage locked, is refused.
    static long refused;
    // A static keeps its value if the test is repeated in one process, so it is cleared first.
    refused = 0;
    array.ForEach(
        [](OV::Array<int>& self, unsigned long, int&, unsigned long) {
            try {
                self.Append(9);
            } catch (long code) {
                refused = code;
            }
            // Ends the walk after one visit, so only one Append is tried.
            return false;
        },
        0);
    EXPECT_EQ(refused, -108);
    EXPECT_EQ(Elements(array), (std::vector<int>{1, 2}));
}
