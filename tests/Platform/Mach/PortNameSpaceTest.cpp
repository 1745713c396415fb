/*
 * Drives one table of port names from both sides: the PortNameSpace calls that give an object a
 * name, and the mach_port C calls that count, add and drop references on that name. The objects
 * are PortObject subclasses whose portNameDied override records the death, so a test can compare
 * the result of a call with what the object was told. The table is shared by the whole process, so
 * the tests that check the live name count compare it with a value taken at their start, and names
 * left over from one test would disturb another.
 */
#include <Mach/PortNameSpace.h>
#include <Mach/ReceivePort.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Platform::Mach::PortKey;
using Platform::Mach::PortNameSpace;
using Platform::Mach::PortObject;

namespace {

// Records how often its name died and under which name, and whether it still exists.
class Probe : public PortObject {
public:
    // The counter is borrowed, so it must outlive the probe. It follows the C++ object and not the
    // name, which lets a test tell the death of a name from the destruction of its object.
    explicit Probe(std::atomic<int>* alive = nullptr) : fAlive(alive) {
        if (fAlive) {
            ++*fAlive;
        }
    }
    ~Probe() override {
        if (fAlive) {
            --*fAlive;
        }
    }
    void portNameDied(mach_port_name_t name) override {
        // A count rather than a flag, so that a second notice for the same death shows up as 2.
        ++deaths;
        lastName = name;
    }

    std::atomic<int> deaths{0};
    std::atomic<mach_port_name_t> lastName{MACH_PORT_NULL};

private:
    std::atomic<int>* fAlive;
};

mach_port_urefs_t sendRefs(mach_port_name_t name) {
    // The odd start value exposes a call that reports success without writing refs: the caller
    // then sees 12345 and not a believable count.
    mach_port_urefs_t refs = 12345;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &refs),
              KERN_SUCCESS);
    return refs;
}

bool isDead(mach_port_name_t name) {
    mach_port_urefs_t refs = 0;
    // Tests for the missing name and not for a count of zero: a live receive right also has zero
    // send references.
    return mach_port_get_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, &refs) ==
           KERN_INVALID_NAME;
}

} // namespace

TEST(PortNames, SameKeyGivesSameNameWithOneMoreReferenceUntilTheLastGoes) {
    PortNameSpace& space = PortNameSpace::shared();
    const size_t before = PlatformMachLivePortNameCount();
    auto probe = std::make_shared<Probe>();
    int made = 0;
    // Hands out the same probe each time and counts its runs, so made shows whether an insertion
    // built an object or found the key already in use.
    auto make = [&] {
        ++made;
        return probe;
    };
    const PortKey key{7, 42};

    const mach_port_name_t name = space.insertSendRight(key, make);
    ASSERT_TRUE(MACH_PORT_VALID(name));
    // The key already has a name, so this insertion only adds a reference: made stays 1, the send
    // count becomes 2 and the live count rises by one name, not two.
    EXPECT_EQ(space.insertSendRight(key, make), name);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(sendRefs(name), 2u);
    EXPECT_EQ(PlatformMachLivePortNameCount(), before + 1);
    EXPECT_EQ(space.lookUp<Probe>(name), probe);

    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_EQ(sendRefs(name), 1u);
    EXPECT_EQ(probe->deaths, 0);

    // This takes the count from 1 to 0, so the name, the key and the table's entry must all go,
    // with a single call to the hook.
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_TRUE(isDead(name));
    EXPECT_EQ(probe->deaths, 1);
    EXPECT_EQ(probe->lastName, name);
    EXPECT_EQ(space.lookUp(name), nullptr);
    EXPECT_FALSE(space.nameForKey(key).has_value());
    EXPECT_EQ(PlatformMachLivePortNameCount(), before);

    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_INVALID_NAME);
    EXPECT_EQ(probe->deaths, 1);

    // The key is free again: a new name, made afresh.
    const mach_port_name_t again = space.insertSendRight(key, make);
    // A fresh number keeps a stale copy of the old name from reaching the new object.
    EXPECT_NE(again, name);
    EXPECT_EQ(made, 2);
    // The table outlives this test, so the second name must not stay behind under the key.
    EXPECT_EQ(mach_port_destroy(mach_task_self(), again), KERN_SUCCESS);
}

TEST(PortNames, DestroyRemovesEveryReferenceAtOnce) {
    auto probe = std::make_shared<Probe>();
    const mach_port_name_t name = PortNameSpace::shared().insertSendRight(probe);
    // The insertion gave one reference and this adds two, making the 3 checked next; destroy must
    // then drop all three in one call with one death.
    ASSERT_EQ(mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_SEND, 2), KERN_SUCCESS);
    EXPECT_EQ(sendRefs(name), 3u);

    EXPECT_EQ(mach_port_destroy(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_TRUE(isDead(name));
    EXPECT_EQ(probe->deaths, 1);
    EXPECT_EQ(mach_port_destroy(mach_task_self(), name), KERN_INVALID_NAME);
}

TEST(PortNames, LookedUpObjectOutlivesItsName) {
    std::atomic<int> alive{0};
    const mach_port_name_t name =
        PortNameSpace::shared().insertSendRight(std::make_shared<Probe>(&alive));
    // The test keeps no pointer of its own from the insertion, so from here the object is held
    // only by the table and by this one.
    auto held = PortNameSpace::shared().lookUp<Probe>(name);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_EQ(held->deaths, 1);
    EXPECT_EQ(alive, 1);
    // Alive falls from 1 to 0 just here, which shows that the dead name left no hidden reference
    // to the object.
    held.reset();
    EXPECT_EQ(alive, 0);
}

TEST(PortNames, HookMayCallBackIntoTheNameSpace) {
    // An object whose death releases another name, as a connection gives back its service.
    struct Owner : PortObject {
        mach_port_name_t owned = MACH_PORT_NULL;
        void portNameDied(mach_port_name_t) override {
            // Runs inside the deallocate of the owner's name. A table that called the hook while
            // holding a plain mutex would block here.
            EXPECT_EQ(mach_port_deallocate(mach_task_self(), owned), KERN_SUCCESS);
        }
    };
    const size_t before = PlatformMachLivePortNameCount();
    auto owner = std::make_shared<Owner>();
    owner->owned = PortNameSpace::shared().insertSendRight(std::make_shared<Probe>());
    const mach_port_name_t name = PortNameSpace::shared().insertSendRight(owner);
    // One call must remove two names: the owner's directly, and the probe's through the hook.
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
    EXPECT_EQ(PlatformMachLivePortNameCount(), before);
}

TEST(PortNames, ReferenceCountingErrors) {
    const task_t self = mach_task_self();
    const mach_port_name_t name =
        PortNameSpace::shared().insertSendRight(std::make_shared<Probe>());
    mach_port_urefs_t refs = 0;

    // The name has one reference, so taking two would leave -1; the call is refused whole and does
    // not stop at zero.
    EXPECT_EQ(mach_port_mod_refs(self, name, MACH_PORT_RIGHT_SEND, -2), KERN_INVALID_VALUE);
    // One held reference plus the maximum is one too many.
    EXPECT_EQ(mach_port_mod_refs(self, name, MACH_PORT_RIGHT_SEND, MACH_PORT_UREFS_MAX),
              KERN_UREFS_OVERFLOW);
    // Changing a right the name lacks is an error, while asking for its count further down
    // succeeds with 0.
    EXPECT_EQ(mach_port_mod_refs(self, name, MACH_PORT_RIGHT_RECEIVE, -1), KERN_INVALID_RIGHT);
    // MACH_PORT_RIGHT_NUMBER is the number of kinds of right, so it is one past the last valid
    // kind.
    EXPECT_EQ(mach_port_mod_refs(self, name, MACH_PORT_RIGHT_NUMBER, 1), KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_get_refs(self, name, 99, &refs), KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_get_refs(self, name, MACH_PORT_RIGHT_SEND, nullptr), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(mach_port_get_refs(self, name, MACH_PORT_RIGHT_RECEIVE, &refs), KERN_SUCCESS);
    EXPECT_EQ(refs, 0u);
    EXPECT_EQ(sendRefs(name), 1u) << "failed calls change nothing";

    EXPECT_EQ(mach_port_deallocate(self + 1, name), KERN_INVALID_TASK);
    EXPECT_EQ(mach_port_get_refs(MACH_PORT_NULL, name, MACH_PORT_RIGHT_SEND, &refs),
              KERN_INVALID_TASK);
    // The null and dead names stand for no right at all, so releasing them succeeds and changes
    // nothing.
    EXPECT_EQ(mach_port_deallocate(self, MACH_PORT_NULL), KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(self, MACH_PORT_DEAD), KERN_SUCCESS);
    EXPECT_EQ(mach_port_get_refs(self, 0x7fffffff, MACH_PORT_RIGHT_SEND, &refs), KERN_INVALID_NAME);

    // mod_refs down to zero lets the name die as a deallocate would.
    EXPECT_EQ(mach_port_mod_refs(self, name, MACH_PORT_RIGHT_SEND, -1), KERN_SUCCESS);
    EXPECT_TRUE(isDead(name));
}

TEST(PortNames, AllocatedRights) {
    const task_t self = mach_task_self();
    const size_t before = PlatformMachLivePortNameCount();
    mach_port_name_t receive = MACH_PORT_NULL;
    mach_port_name_t deadName = MACH_PORT_NULL;
    mach_port_urefs_t refs = 0;

    ASSERT_EQ(mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, &receive), KERN_SUCCESS);
    EXPECT_EQ(mach_port_get_refs(self, receive, MACH_PORT_RIGHT_RECEIVE, &refs), KERN_SUCCESS);
    EXPECT_EQ(refs, 1u);
    // The name exists with a receive right alone, so the send count is 0 and the call still
    // succeeds.
    EXPECT_EQ(sendRefs(receive), 0u);
    EXPECT_EQ(mach_port_deallocate(self, receive), KERN_INVALID_RIGHT)
        << "a receive right is given up with destroy or mod_refs, not deallocate";
    // Held across the death of the name, so that the object can still be asked whether it was
    // destroyed.
    auto port = PortNameSpace::shared().lookUp<Platform::Mach::ReceivePort>(receive);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(mach_port_mod_refs(self, receive, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    EXPECT_TRUE(isDead(receive));
    EXPECT_TRUE(port->isDestroyed());

    ASSERT_EQ(mach_port_allocate(self, MACH_PORT_RIGHT_DEAD_NAME, &deadName), KERN_SUCCESS);
    EXPECT_EQ(mach_port_get_refs(self, deadName, MACH_PORT_RIGHT_DEAD_NAME, &refs), KERN_SUCCESS);
    EXPECT_EQ(refs, 1u);
    EXPECT_EQ(mach_port_deallocate(self, deadName), KERN_SUCCESS);
    EXPECT_TRUE(isDead(deadName));

    // A send right needs an existing port to refer to, so it cannot be allocated by itself.
    EXPECT_EQ(mach_port_allocate(self, MACH_PORT_RIGHT_SEND, &receive), KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_allocate(self, MACH_PORT_RIGHT_RECEIVE, nullptr), KERN_INVALID_ARGUMENT);
    EXPECT_EQ(PlatformMachLivePortNameCount(), before);
}

TEST(PortNames, ConcurrentRetainAndReleaseOfOneKeyLeaveNothingBehind) {
    const size_t before = PlatformMachLivePortNameCount();
    std::atomic<int> alive{0};
    std::atomic<int> deaths{0};
    struct Counted : Probe {
        Counted(std::atomic<int>* a, std::atomic<int>* d) : Probe(a), fDeaths(d) {}
        // Replaces the probe's own count with a shared one, since each object may be gone before
        // the test could read it.
        void portNameDied(mach_port_name_t) override { ++*fDeaths; }
        std::atomic<int>* fDeaths;
    };
    // Four threads make 2000 rounds each on one key, so a release that reaches zero keeps meeting
    // insertions that want the same name.
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            const mach_port_name_t name = PortNameSpace::shared().insertSendRight(
                PortKey{9, 1}, [&] { return std::make_shared<Counted>(&alive, &deaths); });
            // This thread's own reference is still held, so the name must be found whatever the
            // other threads release. A failed ASSERT leaves only this lambda, ending this thread's
            // rounds.
            ASSERT_NE(PortNameSpace::shared().lookUp<Counted>(name), nullptr);
            ASSERT_EQ(mach_port_deallocate(mach_task_self(), name), KERN_SUCCESS);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(work);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(PlatformMachLivePortNameCount(), before);
    EXPECT_EQ(alive, 0);
    // The number of deaths depends on timing: 1 if the rounds overlap so that the count reaches
    // zero only at the end, up to 8000 if no two overlap.
    EXPECT_GE(deaths, 1);
}
