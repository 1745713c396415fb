#pragma once

// The receive right of a port: a thread waits on it for messages, and another thread can
// destroy it, which wakes every waiter at once with MACH_RCV_PORT_DIED.
//
// Messages arrive on a message channel, a descriptor that the port is given (typically
// one end of a socketpair whose other end the sender holds): each read of it that yields
// data is one message (a byte of a stream, or a datagram). When the channel reports the
// end of file, a hang-up or an error, the sender is gone: waits fail promptly with
// MACH_RCV_PORT_DIED from then on, rather than block for a message that cannot come.
// A port without a channel receives nothing; it waits until it is destroyed.

#include <Mach/PortObject.h>
#include <System/FileDescriptor.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace Platform::Mach {

class ReceivePort final : public PortObject {
public:
    ReceivePort();
    ~ReceivePort() override;

    // Takes ownership of `channel` (and closes an earlier one). A wait already blocked
    // keeps watching the earlier channel until it returns.
    void setMessageChannel(FileDescriptor channel);
    // The channel's descriptor, for a caller that watches it itself (a run-loop source),
    // or -1. It stays open as long as the port object lives.
    int messageChannel() const;

    // Receives one message. `timeoutMilliseconds` < 0 waits without limit; 0 only takes a
    // message that is already there. MACH_MSG_SUCCESS, MACH_RCV_TIMED_OUT or
    // MACH_RCV_PORT_DIED.
    mach_msg_return_t receiveMessage(int timeoutMilliseconds = -1);

    // Wakes every waiter; every later receive fails. Idempotent.
    void destroy();
    bool isDestroyed() const { return fDestroyed.load(std::memory_order_acquire); }

    void portNameDied(mach_port_name_t name) override;

private:
    mach_msg_return_t waitAndRead(int timeoutMilliseconds);
    mach_msg_return_t readOneMessage(int channel);
    void beginReceive();
    void endReceive();

    FileDescriptor fDeathEvent;
    mutable std::mutex fLock;
    FileDescriptor fChannel;
    // Channels replaced while a receive was running stay open until no receive runs, so
    // that a waiter never polls a descriptor number that has been closed and reused.
    std::vector<FileDescriptor> fRetiredChannels;
    unsigned fReceivers = 0;
    std::atomic<bool> fDestroyed{false};
    std::atomic<bool> fSenderGone{false};
};

} // namespace Platform::Mach
