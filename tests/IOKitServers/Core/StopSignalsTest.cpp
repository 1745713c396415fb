#include "StopSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace {

struct CountingServer {
    std::atomic<int> stops{0};
    void requestStop() { ++stops; }
};

void (*handlerOf(int signal))(int) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(StopSignals, InterruptAndTerminateStopTheServerAndALateOneIsHarmless) {
    CountingServer server;
    {
        const IOKitServer::StopSignals signals(server);
        EXPECT_EQ(handlerOf(SIGPIPE), SIG_IGN);
        ASSERT_EQ(std::raise(SIGINT), 0);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        ASSERT_EQ(std::raise(SIGPIPE), 0); // still here: ignored
        EXPECT_EQ(server.stops.load(), 2);
    }
    // The server is done: another SIGTERM neither reaches it nor ends the program.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(server.stops.load(), 2);
}

} // namespace
