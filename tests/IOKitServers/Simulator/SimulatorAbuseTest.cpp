// The root simulator against clients that take every descriptor it has: an ordinary user
// holding a thousand connections, and a simulator whose descriptors run out. It must
// neither spin (the listening socket stays readable while accept fails) nor shut root
// out. Whether it spins is seen from the processor time it takes over half a second in
// which nothing is asked of it: a busy loop takes all of it, an idle one next to none.

#include "ScratchUser.h"
#include "SimulatorProcess.h"

#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using TestSupport::SimulatorProcess;
using namespace std::chrono_literals;

namespace {

// The processor time the process has used, in clock ticks.
long ProcessorTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            user = std::stol(field);
        } else if (index == 15) {
            system = std::stol(field);
        }
    }
    return user + system;
}

// The share of one processor the simulator took over half a second of no requests.
double BusyShare(pid_t pid) {
    const long before = ProcessorTicks(pid);
    std::this_thread::sleep_for(500ms);
    return static_cast<double>(ProcessorTicks(pid) - before) / ::sysconf(_SC_CLK_TCK) / 0.5;
}

// A simulator started with at most `descriptors` open files.
void StartWithDescriptors(SimulatorProcess& sim, rlim_t descriptors) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlimit limited{descriptors, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    sim.start();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

// A connection to the socket, made without waiting: -1 when the server's backlog is full.
int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SimulatorAbuse, AUserHoldingAThousandConnectionsNeitherSpinsItNorLocksOutRoot) {
    TestSupport::ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    // The usual limit of a service: 1,100 connections would take every descriptor.
    SimulatorProcess sim(false);
    StartWithDescriptors(sim, 1024);
    std::filesystem::permissions(std::filesystem::path(sim.socketPath()).parent_path(),
                                 std::filesystem::perms(0755));
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t attacker = user.start(
        [&] {
            ::close(ready[0]);
            ::close(release[1]);
            int held = 0;
            for (int i = 0; i < 1100; ++i) {
                // A full backlog only delays the next one; the simulator keeps accepting.
                for (int attempt = 0; attempt < 200; ++attempt) {
                    if (Connect(sim.socketPath()) >= 0) {
                        ++held;
                        break;
                    }
                    std::this_thread::sleep_for(1ms);
                }
            }
            const char count = held == 1100 ? 1 : 0;
            (void)!::write(ready[1], &count, 1);
            char byte;
            (void)!::read(release[0], &byte, 1);
            return 0;
        },
        2048);
    ASSERT_GT(attacker, 0);
    ::close(ready[1]);
    ::close(release[0]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 1) << "the user made every connection";

    EXPECT_LT(BusyShare(sim.pid()), 0.2);
    const auto attach = sim.run({"attach"});
    EXPECT_EQ(attach.status, 0) << attach.err;

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SimulatorAbuse, WithItsDescriptorsExhaustedItWaitsIdleUntilASessionEnds) {
    SimulatorProcess sim(false);
    StartWithDescriptors(sim, 40);

    // Root's connections are not counted against a user: these take every descriptor the
    // simulator has left, and the rest wait in its backlog.
    std::vector<Platform::FileDescriptor> connections;
    for (int i = 0; i < 60; ++i) {
        Platform::FileDescriptor fd(Connect(sim.socketPath()));
        ASSERT_TRUE(fd.isValid()) << "connection " << i;
        connections.push_back(std::move(fd));
    }
    EXPECT_LT(BusyShare(sim.pid()), 0.2);

    // Every session ends; the simulator takes up its listener again.
    connections.clear();
    const auto attach = sim.run({"attach"});
    EXPECT_EQ(attach.status, 0) << attach.err;
}

} // namespace
