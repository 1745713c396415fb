#include "VeltoDaemon/OV/MessageCenter.h"
#include "VeltoDaemon/OV/IOServiceGoneDeadMessageRecipient.h"
#include "VeltoDaemon/OV/MessageRecipient.h"

#include <Carbon/MacMemoryTesting.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Platform::MacMemoryTesting;

namespace {

struct Note {
    int value;
};

using Center = OV::MessageCenter<Note>;

// Writes "<name>:<value>" into a shared log for every message it receives.
class Listener : public OV::MessageRecipient<Note> {
public:
    Listener(std::string name, std::vector<std::string>& log) : fName(std::move(name)), fLog(log) {}
    void ReceiveMessage(const Note& note) override {
        fLog.push_back(fName + ":" + std::to_string(note.value));
    }

private:
    std::string fName;
    std::vector<std::string>& fLog;
};

unsigned long long NextID(Center& center) {
    unsigned long long id = 0;
    center.GetNextMessageID(id);
    return id;
}

class MessageCenterTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(LiveHandleCount(), fLiveAtStart); }

    FailureScope fFailures;
    long fLiveAtStart = LiveHandleCount();
    std::vector<std::string> fLog;
};

} // namespace

TEST_F(MessageCenterTest, MessageIDsStartAtOneAndAreUsedUpWithoutRecipients) {
    Center center;
    EXPECT_EQ(NextID(center), 1u);
    center.DistributeMessage(Note{1}, 0);
    EXPECT_EQ(NextID(center), 2u);
    EXPECT_EQ(center.CountRecipients(), 0u);
}

TEST_F(MessageCenterTest, DeliversToEveryRecipientNewestFirst) {
    Center center;
    Listener a("a", fLog), b("b", fLog), c("c", fLog);
    for (Listener* l : {&a, &b, &c}) {
        center.RegisterRecipient(l);
    }
    center.DistributeMessage(Note{7}, 0);
    EXPECT_EQ(fLog, (std::vector<std::string>{"c:7", "b:7", "a:7"}));
    EXPECT_TRUE(center.IsRegistered(&b));
    EXPECT_EQ(center.CountRecipients(), 3u);
}

TEST_F(MessageCenterTest, MinimumIDReachesOnlyRecipientsThatHaveThatMessage) {
    Center center;
    Listener veteran("veteran", fLog), newcomer("newcomer", fLog);
    center.RegisterRecipient(&veteran);
    center.DistributeMessage(Note{1}, 0); // ID 1: the veteran's tracker becomes 1
    center.RegisterRecipient(&newcomer);
    center.DistributeMessage(Note{2}, 1); // ID 2: the newcomer (tracker 0) is skipped
    center.DistributeMessage(Note{3}, 2); // ID 3: only a tracker of 2 or more qualifies
    EXPECT_EQ(fLog, (std::vector<std::string>{"veteran:1", "veteran:2", "veteran:3"}));
    center.DistributeMessage(Note{4}, 0);
    EXPECT_EQ(fLog.back(), "veteran:4");
    EXPECT_EQ(fLog[fLog.size() - 2], "newcomer:4");
}

TEST_F(MessageCenterTest, DestroyingEitherSideRemovesBothLinks) {
    std::vector<std::string> log;
    Center first;
    Listener* both = new Listener("both", log);
    {
        Center second;
        first.RegisterRecipient(both);
        second.RegisterRecipient(both);
        EXPECT_EQ(both->CountTrackers(), 2u);
    } // the center goes first: the recipient keeps one tracker
    EXPECT_EQ(both->CountTrackers(), 1u);
    delete both; // must not reach the destroyed center
    EXPECT_EQ(first.CountRecipients(), 0u);

    Center a, b;
    {
        Listener inTwo("inTwo", log);
        a.RegisterRecipient(&inTwo);
        b.RegisterRecipient(&inTwo);
    }
    EXPECT_EQ(a.CountRecipients(), 0u);
    EXPECT_EQ(b.CountRecipients(), 0u);
}

TEST_F(MessageCenterTest, RegisteringTwiceNeedsTwoUnregistrations) {
    Center center;
    Listener twice("twice", fLog);
    center.RegisterRecipient(&twice);
    center.RegisterRecipient(&twice);
    EXPECT_EQ(center.CountRecipients(), 2u);
    EXPECT_EQ(twice.CountTrackers(), 2u);
    center.UnregisterRecipient(&twice);
    EXPECT_TRUE(center.IsRegistered(&twice));
    EXPECT_EQ(twice.CountTrackers(), 1u);
    center.UnregisterRecipient(&twice);
    EXPECT_FALSE(center.IsRegistered(&twice));
    EXPECT_EQ(twice.CountTrackers(), 0u);
    center.UnregisterRecipient(&twice); // not registered: nothing happens
    EXPECT_EQ(center.CountRecipients(), 0u);
}

TEST_F(MessageCenterTest, FailedRegistrationLeavesNoLink) {
    Center center;
    Listener keeper("keeper", fLog);
    center.RegisterRecipient(&keeper);
    Listener l("l", fLog);
    // 1: the center's list cannot grow; 2: the recipient's tracker list cannot grow.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        FailNthSetHandleSize(failing);
        EXPECT_THROW(center.RegisterRecipient(&l), long);
        EXPECT_FALSE(center.IsRegistered(&l));
        EXPECT_EQ(center.CountRecipients(), 1u);
        EXPECT_EQ(l.CountTrackers(), 0u);
    }
}

TEST_F(MessageCenterTest, FailedUnregistrationLeavesBothLinks) {
    Center center;
    Listener l("l", fLog);
    center.RegisterRecipient(&l);
    // 1: the tracker cannot be cut; 2: the center's entry cannot be cut (the tracker comes back).
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        FailNthMunger(failing);
        EXPECT_THROW(center.UnregisterRecipient(&l), long);
        EXPECT_TRUE(center.IsRegistered(&l));
        EXPECT_EQ(l.CountTrackers(), 1u);
    }
    center.DistributeMessage(Note{5}, 0);
    EXPECT_EQ(fLog, (std::vector<std::string>{"l:5"}));
}

// A recipient whose unregistration fails while it is being destroyed is gone all the same:
// the center must never call into it again, neither to deliver nor when it goes itself.
TEST_F(MessageCenterTest, RecipientDestroyedDespiteAFailedUnregistrationIsNeverReachedAgain) {
    // 1: the tracker cannot be cut; 2: the center's entry cannot be cut.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        fLog.clear();
        auto center = std::make_unique<Center>();
        Listener keeper("keeper", fLog);
        center->RegisterRecipient(&keeper);
        auto* leaving = new Listener("leaving", fLog);
        center->RegisterRecipient(leaving);
        FailNthMunger(failing, -117);
        EXPECT_THROW(delete leaving, long);
        EXPECT_EQ(center->CountRecipients(), 1u);
        EXPECT_FALSE(center->IsRegistered(leaving));
        center->DistributeMessage(Note{3}, 0);
        EXPECT_EQ(fLog, (std::vector<std::string>{"keeper:3"}));
        center.reset();
        EXPECT_EQ(keeper.CountTrackers(), 0u);
    }
}

TEST_F(MessageCenterTest, RegistrationThatCannotBeUndoneLeavesNoEntryBehind) {
    Center center;
    Listener keeper("keeper", fLog);
    center.RegisterRecipient(&keeper);
    auto listener = std::make_unique<Listener>("l", fLog);
    // The tracker cannot be added, and the entry already appended cannot be cut again.
    FailNthSetHandleSize(2, -108);
    FailNthMunger(1, -117);
    try {
        center.RegisterRecipient(listener.get());
        ADD_FAILURE() << "registration succeeded";
    } catch (long code) {
        EXPECT_EQ(code, -108) << "the first failure goes on";
    }
    EXPECT_FALSE(center.IsRegistered(listener.get()));
    EXPECT_EQ(center.CountRecipients(), 1u);
    listener.reset();
    center.DistributeMessage(Note{4}, 0);
    EXPECT_EQ(fLog, (std::vector<std::string>{"keeper:4"}));
}

TEST_F(MessageCenterTest, UnregistrationThatCannotBeUndoneLeavesNoEntryBehind) {
    Center center;
    auto listener = std::make_unique<Listener>("l", fLog);
    center.RegisterRecipient(listener.get());
    // The entry cannot be cut after the tracker was, and the tracker cannot be given back.
    FailNthMunger(2, -117);
    FailNthSetHandleSize(1, -108);
    try {
        center.UnregisterRecipient(listener.get());
        ADD_FAILURE() << "unregistration succeeded";
    } catch (long code) {
        EXPECT_EQ(code, -117) << "the first failure goes on";
    }
    EXPECT_FALSE(center.IsRegistered(listener.get()));
    EXPECT_EQ(center.CountRecipients(), 0u);
    EXPECT_EQ(listener->CountTrackers(), 0u);
    listener.reset();
    center.DistributeMessage(Note{4}, 0);
    EXPECT_TRUE(fLog.empty());
}

TEST_F(MessageCenterTest, HeaderBlocksThatCannotBeAllocatedBuildNothing) {
    FailNthNewHandle(1);
    EXPECT_THROW(Center{}, long);
    Center center;
    FailNthNewHandle(1);
    EXPECT_THROW(Listener("never", fLog), long);
    EXPECT_EQ(center.CountRecipients(), 0u);
}

TEST_F(MessageCenterTest, ServiceRecipientForgetsOnlyItsOwnService) {
    OV::MessageCenter<OV::IOServiceGoneDeadMessage> center;
    OV::IOServiceGoneDeadMessageRecipient watcher(0x1203, center);
    OV::IOServiceGoneDeadMessageRecipient fromZero(0, center);
    EXPECT_TRUE(center.IsRegistered(&fromZero));
    EXPECT_FALSE(fromZero.ServiceIsAlive());

    center.DistributeMessage(OV::IOServiceGoneDeadMessage{0x1307}, 0); // ID 1
    EXPECT_TRUE(watcher.ServiceIsAlive());
    EXPECT_EQ(watcher.Service(), 0x1203u);
    // The tracker took ID 1 all the same: a message limited to ID 1 still reaches it.
    center.DistributeMessage(OV::IOServiceGoneDeadMessage{0x1203}, 1);
    EXPECT_FALSE(watcher.ServiceIsAlive());

    watcher.AcquireNewService(0x1411);
    EXPECT_TRUE(watcher.ServiceIsAlive());
    EXPECT_EQ(center.CountRecipients(), 2u);
}

TEST_F(MessageCenterTest, FailedServiceRecipientRegistrationBuildsNothing) {
    OV::MessageCenter<OV::IOServiceGoneDeadMessage> center;
    FailNthSetHandleSize(1);
    EXPECT_THROW(OV::IOServiceGoneDeadMessageRecipient(0x1203, center), long);
    EXPECT_EQ(center.CountRecipients(), 0u);
}
