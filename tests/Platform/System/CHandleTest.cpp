/*
 * Checks that a CHandle frees each object exactly once, with freeing functions that log ids to
 * gFreed in order.
 */
#include <System/CHandle.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Thing {
    int id;
};
std::vector<int> gFreed;

// As libudev's unref calls do: the object back, or null once it is gone.
Thing* unrefThing(Thing* thing) {
    gFreed.push_back(thing->id);
    delete thing;
    return nullptr;
}
void freeThing(Thing* thing) {
    unrefThing(thing);
}

using CountedThing = Platform::CHandle<Thing, unrefThing>;
using PlainThing = Platform::CHandle<Thing, freeThing>;

} // namespace

TEST(CHandle, GivesEachObjectBackOnceWhateverMovesOrReplacesIt) {
    gFreed.clear();
    {
        CountedThing first(new Thing{1});
        CountedThing moved = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_TRUE(gFreed.empty());
        moved.reset(new Thing{2});
        EXPECT_EQ(gFreed, std::vector<int>{1});
        PlainThing empty;
        PlainThing plain(new Thing{3});
        // Assigning an empty handle frees what plain held, so 3 is logged here.
        plain = std::move(empty);
        EXPECT_EQ(gFreed, (std::vector<int>{1, 3}));
    }
    // Only moved still held something; the emptied first, empty and plain add nothing.
    EXPECT_EQ(gFreed, (std::vector<int>{1, 3, 2}));
}
