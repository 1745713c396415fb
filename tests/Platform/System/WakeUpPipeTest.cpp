// The self-pipe: each wake-up's byte arrives in order, a waker never blocks on a loop that
// is behind, and a signal handler can wake without disturbing errno.

#include "System/WakeUpPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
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
    // Far beyond a pipe's capacity: every write past it fails with EAGAIN, unseen.
    for (int i = 0; i < 200000; ++i) {
        errno = 0;
        pipe.wake();
        ASSERT_EQ(errno, 0);
    }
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
