#include <Mach/ReceivePort.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform::Mach {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMilliseconds(int timeoutMilliseconds, Clock::time_point deadline) {
    if (timeoutMilliseconds < 0) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

ReceivePort::ReceivePort() : fDeathEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fDeathEvent) {
        // Without its wake-up event nobody could stop a waiter: such a port is born dead.
        fDestroyed.store(true, std::memory_order_release);
    }
}

ReceivePort::~ReceivePort() = default;

void ReceivePort::setMessageChannel(FileDescriptor channel) {
    if (channel) {
        // Several waiters may be told the channel is readable for one message; the ones
        // that lose the race must find it empty rather than block.
        const int flags = fcntl(channel.get(), F_GETFL);
        if (flags >= 0) {
            fcntl(channel.get(), F_SETFL, flags | O_NONBLOCK);
        }
    }
    FileDescriptor previous;
    std::lock_guard lock(fLock);
    if (fReceivers > 0 && fChannel) {
        fRetiredChannels.push_back(std::move(fChannel));
    } else {
        previous = std::move(fChannel);
    }
    fChannel = std::move(channel);
    fSenderGone.store(false, std::memory_order_release);
}

void ReceivePort::beginReceive() {
    std::lock_guard lock(fLock);
    ++fReceivers;
}

void ReceivePort::endReceive() {
    std::vector<FileDescriptor> retired;
    std::lock_guard lock(fLock);
    if (--fReceivers == 0) {
        retired.swap(fRetiredChannels);
    }
}

int ReceivePort::messageChannel() const {
    std::lock_guard lock(fLock);
    return fChannel.get();
}

mach_msg_return_t ReceivePort::receiveMessage(int timeoutMilliseconds) {
    beginReceive();
    const mach_msg_return_t result = waitAndRead(timeoutMilliseconds);
    endReceive();
    return result;
}

mach_msg_return_t ReceivePort::waitAndRead(int timeoutMilliseconds) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
    for (;;) {
        if (isDestroyed() || fSenderGone.load(std::memory_order_acquire)) {
            return MACH_RCV_PORT_DIED;
        }
        pollfd watched[2] = {{fDeathEvent.get(), POLLIN, 0}, {messageChannel(), POLLIN, 0}};
        const nfds_t count = watched[1].fd >= 0 ? 2 : 1;
        const int ready =
            poll(watched, count, remainingMilliseconds(timeoutMilliseconds, deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MACH_RCV_PORT_DIED;
        }
        if (isDestroyed() || (watched[0].revents & POLLIN) != 0) {
            return MACH_RCV_PORT_DIED;
        }
        if (ready == 0) {
            return MACH_RCV_TIMED_OUT;
        }
        if (count == 2 && watched[1].revents != 0) {
            const mach_msg_return_t result = readOneMessage(watched[1].fd);
            if (result != MACH_RCV_INTERRUPTED) {
                return result;
            }
        }
    }
}

mach_msg_return_t ReceivePort::readOneMessage(int channel) {
    for (;;) {
        char byte = 0;
        const ssize_t got = read(channel, &byte, 1);
        if (got > 0) {
            return MACH_MSG_SUCCESS;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another waiter took this message; wait for the next one.
            return MACH_RCV_INTERRUPTED;
        }
        // End of file or a broken channel: the sender is gone for good.
        std::lock_guard lock(fLock);
        if (fChannel.get() == channel) {
            fSenderGone.store(true, std::memory_order_release);
        }
        return MACH_RCV_PORT_DIED;
    }
}

void ReceivePort::destroy() {
    if (fDestroyed.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    // The event is never read back, so it stays readable and wakes every waiter, now and
    // later.
    const uint64_t one = 1;
    ssize_t written;
    do {
        written = write(fDeathEvent.get(), &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void ReceivePort::portNameDied(mach_port_name_t) {
    destroy();
}

} // namespace Platform::Mach
