/*
 * Follows reference counts with a small object that adds one to a caller's int when it is
 * destroyed, so a test sees both whether and how often destruction ran. Handles, a raw pointer
 * given up by leak() and autorelease pools take turns as owner of such objects. The int must
 * outlive them.
 */
#include "Foundation/Foundation.h"

#include <gtest/gtest.h>

namespace {

class Counted : public NSObject {
public:
    static Retained<Counted> create(int* deaths) {
        return Retained<Counted>::adopt(new Counted(deaths));
    }

private:
    explicit Counted(int* deaths) : fDeaths(deaths) {}
    ~Counted() override { ++*fDeaths; }
    int* fDeaths;
};

} // namespace

TEST(NSObject, LastReleaseDestroysOnce) {
    int deaths = 0;
    Retained<Counted> a = Counted::create(&deaths);
    EXPECT_EQ(a->retainCount(), 1u);
    {
        Retained<Counted> b = a;
        EXPECT_EQ(a->retainCount(), 2u);
        // The move passes b's reference to c without a retain, so the count stays at 2 and one
        // reference goes at the brace.
        Retained<Counted> c = std::move(b);
        EXPECT_EQ(a->retainCount(), 2u);
    }
    EXPECT_EQ(deaths, 0);
    a.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(NSObject, RetainedConvertsToBaseAndAdoptsOrRetains) {
    int deaths = 0;
    Counted* raw = Counted::create(&deaths).leak();
    {
        Retained<NSObject> base = Retained<Counted>::retain(raw);
        EXPECT_EQ(raw->retainCount(), 2u);
    }
    EXPECT_EQ(raw->retainCount(), 1u);
    Retained<NSObject> owner = Retained<Counted>::adopt(raw);
    EXPECT_EQ(raw->retainCount(), 1u);
    owner = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(NSAutoreleasePool, NestedPoolsReleaseTheirOwnObjects) {
    int deaths = 0;
    NSAutoreleasePool outer;
    Counted::create(&deaths).leak()->autorelease();
    {
        NSAutoreleasePool inner;
        Counted::create(&deaths).leak()->autorelease();
        Counted::create(&deaths).leak()->autorelease();
        // Counts the innermost pool alone: 2, not 3.
        EXPECT_EQ(NSAutoreleasePool::pendingCount(), 2u);
    }
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(NSAutoreleasePool::pendingCount(), 1u);
}
