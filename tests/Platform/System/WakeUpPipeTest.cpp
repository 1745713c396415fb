// The self-pipe: each wake-up's byte arrives in order, a waker never blocks on a loop that
// is behind, and a signal handler can wake without disturbing errno.

#include "System/WakeUpPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <vector>

using namespace Platform;

namespace {

const WakeUpPipe* gHandlerPipe = nullptr;
int gErrnoSeenAfterWake = 0;

void wakeFromHandler(int signalNumber) {
    errno = EINTR;
    gHandlerPipe->wake(static_cast<uint8_t>(signalNumber));
    gErrnoSeenAfterWake = errno;
}

// The bytes waiting in the pipe.
int pendingBytes(const WakeUpPipe& pipe) {
    int count = -1;
    return ::ioctl(pipe.readDescriptor(), FIONREAD, &count) == 0 ? count : -1;
}

bool readable(const WakeUpPipe& pipe) {
    pollfd fd{pipe.readDescriptor(), POLLIN, 0};
    return ::poll(&fd, 1, 0) == 1;
}

} // namespace

TEST(WakeUpPipe, BytesArriveInOrderAndADrainEmptiesIt) {
    WakeUpPipe pipe;
    ASSERT_TRUE(pipe.isValid());
    EXPECT_FALSE(readable(pipe));
    pipe.wake(3);
    pipe.wake(7);
    EXPECT_TRUE(readable(pipe));
    std::vector<uint8_t> seen;
    pipe.drain([&](uint8_t byte) { seen.push_back(byte); });
    EXPECT_EQ(seen, (std::vector<uint8_t>{3, 7}));
    EXPECT_FALSE(readable(pipe));
}

TEST(WakeUpPipe, AFullPipeNeitherBlocksTheWakerNorChangesErrno) {
    WakeUpPipe pipe;
    const int capacity = ::fcntl(pipe.readDescriptor(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // Whatever a write does to errno, a wake-up gives back what was there before it: a
    // value no write sets, so a wake-up that left errno at 0 would show too.
    constexpr int kSentinel = ERANGE;
    int wakes = 0;
    for (int pending = 0; pending < capacity && wakes < 2 * capacity; ++wakes) {
        errno = kSentinel;
        pipe.wake();
        ASSERT_EQ(errno, kSentinel) << "after a write that went in";
        pending = pendingBytes(pipe);
    }
    ASSERT_EQ(pendingBytes(pipe), capacity) << "the pipe is full";
    // Each of these writes fails with EAGAIN; the waker goes on at once.
    for (int i = 0; i < 100; ++i) {
        errno = kSentinel;
        pipe.wake();
        ASSERT_EQ(errno, kSentinel) << "after a write that failed";
    }
    EXPECT_EQ(pendingBytes(pipe), capacity);
    pipe.drain();
    EXPECT_FALSE(readable(pipe));
    pipe.wake();
    EXPECT_TRUE(readable(pipe));
}

TEST(WakeUpPipe, ASignalHandlerWakesTheLoop) {
    WakeUpPipe pipe;
    gHandlerPipe = &pipe;
    struct sigaction action {};
    action.sa_handler = wakeFromHandler;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    ::raise(SIGUSR1);
    ::sigaction(SIGUSR1, &previous, nullptr);
    gHandlerPipe = nullptr;
    EXPECT_EQ(gErrnoSeenAfterWake, EINTR);
    std::vector<uint8_t> seen;
    pipe.drain([&](uint8_t byte) { seen.push_back(byte); });
    EXPECT_EQ(seen, (std::vector<uint8_t>{SIGUSR1}));
}
