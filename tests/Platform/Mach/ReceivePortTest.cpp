/*
 * Checks when a blocking receive on a port returns, and with which result: a message arrives, the
 * name is destroyed, the sender closes its end, or the timeout runs out. Each byte sent on a
 * socketpair counts as one message. Receives that must block run on another thread through
 * receiveLater, and the test then causes the event and waits a bounded time for the result. Short
 * sleeps before the event give that thread time to enter the wait.
 */
#include <Mach/PortNameSpace.h>
#include <Mach/ReceivePort.h>
#include <Mach/mach.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using Platform::FileDescriptor;
using Platform::Mach::PortNameSpace;
using Platform::Mach::ReceivePort;
using namespace std::chrono_literals;

namespace {

// A receive port by name whose message channel is one end of a socketpair; the test
// holds the sender's end.
struct PortWithChannel {
    PortWithChannel() {
        EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &name),
                  KERN_SUCCESS);
        port = PortNameSpace::shared().lookUp<ReceivePort>(name);
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // The port takes over this end of the pair and the fixture keeps the other, so resetting
        // sender looks to the port like the peer going away.
        port->setMessageChannel(FileDescriptor(ends[0]));
        sender = FileDescriptor(ends[1]);
    }
    // The result is ignored because a test may already have destroyed the name.
    ~PortWithChannel() { mach_port_destroy(mach_task_self(), name); }

    void send(int messages = 1) {
        for (int i = 0; i < messages; ++i) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would
            // end the whole test program.
            ASSERT_EQ(::send(sender.get(), "n", 1, MSG_NOSIGNAL), 1);
        }
    }

    mach_port_name_t name = MACH_PORT_NULL;
    std::shared_ptr<ReceivePort> port;
    FileDescriptor sender;
};

// Runs a blocking receive on another thread.
std::future<mach_msg_return_t> receiveLater(std::shared_ptr<ReceivePort> port) {
    // The lambda's copy of the pointer keeps the port alive during the wait. The future's
    // destructor waits for the receive to return, so a test must bring about an end to each
    // receive it starts.
    return std::async(std::launch::async, [port] { return port->receiveMessage(); });
}

} // namespace

TEST(ReceivePort, EachMessageWakesOneReceive) {
    PortWithChannel p;
    auto waiting = receiveLater(p.port);
    // Still waiting after 50 ms, so the receive blocks while no message is there.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    p.send();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), MACH_MSG_SUCCESS);

    // Two bytes may arrive together, yet each receive must take just one: two succeed, and the
    // third finds nothing.
    p.send(2);
    EXPECT_EQ(p.port->receiveMessage(), MACH_MSG_SUCCESS);
    EXPECT_EQ(p.port->receiveMessage(0), MACH_MSG_SUCCESS);
    EXPECT_EQ(p.port->receiveMessage(0), MACH_RCV_TIMED_OUT);
    EXPECT_EQ(p.port->receiveMessage(20), MACH_RCV_TIMED_OUT);
}

TEST(ReceivePort, DestroyingTheNameWakesEveryWaiter) {
    PortWithChannel p;
    auto first = receiveLater(p.port);
    auto second = receiveLater(p.port);
    std::this_thread::sleep_for(30ms);

    EXPECT_EQ(mach_port_destroy(mach_task_self(), p.name), KERN_SUCCESS);
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(first.get(), MACH_RCV_PORT_DIED);
    EXPECT_EQ(second.get(), MACH_RCV_PORT_DIED);

    // The byte still goes out, so the receive after it fails because the port is dead and not for
    // want of a message.
    p.send();
    EXPECT_EQ(p.port->receiveMessage(), MACH_RCV_PORT_DIED) << "a dead port takes no messages";
    EXPECT_EQ(PortNameSpace::shared().lookUp(p.name), nullptr);
}

TEST(ReceivePort, SenderGoneEndsWaitsAfterThePendingMessages) {
    PortWithChannel p;
    auto waiting = receiveLater(p.port);
    std::this_thread::sleep_for(30ms);
    p.sender.reset();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), MACH_RCV_PORT_DIED);
    EXPECT_EQ(p.port->receiveMessage(), MACH_RCV_PORT_DIED) << "and stays so, without blocking";

    // Here the byte is queued before the sender closes, so the receive must deliver it first and
    // report the death only on the next call.
    PortWithChannel q;
    q.send(1);
    q.sender.reset();
    EXPECT_EQ(q.port->receiveMessage(), MACH_MSG_SUCCESS);
    EXPECT_EQ(q.port->receiveMessage(), MACH_RCV_PORT_DIED);
}

TEST(ReceivePort, WithoutChannelOnlyDestroyEndsAWait) {
    const mach_port_name_t name = PortNameSpace::shared().allocateReceivePort();
    auto port = PortNameSpace::shared().lookUp<ReceivePort>(name);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->messageChannel(), -1);
    EXPECT_EQ(port->receiveMessage(20), MACH_RCV_TIMED_OUT);

    auto waiting = receiveLater(port);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_RECEIVE, -1),
              KERN_SUCCESS);
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), MACH_RCV_PORT_DIED);
}

TEST(ReceivePort, ReplacedChannelClosesOnceNoReceiveWatchesIt) {
    PortWithChannel p;
    auto waiting = receiveLater(p.port);
    // The receive must already be watching the old channel, or it would pick up the new one and
    // miss the byte sent below.
    std::this_thread::sleep_for(100ms); // the receive is blocked by then
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    FileDescriptor newSender(ends[1]);
    p.port->setMessageChannel(FileDescriptor(ends[0]));
    EXPECT_EQ(p.port->messageChannel(), ends[0]);

    // The blocked receive still watches the old channel and takes its message.
    p.send();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), MACH_MSG_SUCCESS);
    // With no receive running any more, the old channel is closed.
    EXPECT_EQ(send(p.sender.get(), "n", 1, MSG_NOSIGNAL), -1);
    // EPIPE shows that the port's end of the old pair is closed; the fixture still holds the
    // sender's end.
    EXPECT_EQ(errno, EPIPE);

    // The replacement must work at once, so a timeout of 0 is enough to find the byte.
    ASSERT_EQ(write(newSender.get(), "n", 1), 1);
    EXPECT_EQ(p.port->receiveMessage(0), MACH_MSG_SUCCESS);
}
