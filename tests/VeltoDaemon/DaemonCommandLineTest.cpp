// The daemon's command line as a user meets it: the version flags, which must not touch
// the I/O Kit at all.

#include "ChildProcess.h"
#include "DaemonWorld.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace TestSupport;

namespace {

// A socket where the simulator would listen, which only notes whether anyone connected.
class WatchedSocket {
public:
    WatchedSocket() {
        char folder[] = "/tmp/velto-watched-XXXXXX";
        fFolder = ::mkdtemp(folder);
        fPath = fFolder + "/socket";
        fSocket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", fPath.c_str());
        fListening = ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fSocket, 16) == 0;
    }
    ~WatchedSocket() {
        ::close(fSocket);
        ::unlink(fPath.c_str());
        ::rmdir(fFolder.c_str());
    }
    const std::string& path() const { return fPath; }
    bool listening() const { return fListening; }
    bool someoneConnected() {
        int client = ::accept(fSocket, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
            return true;
        }
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }

private:
    std::string fFolder;
    std::string fPath;
    int fSocket = -1;
    bool fListening = false;
};

} // namespace

TEST(DaemonCommandLine, VersionFlagsPrintTheVersionAndExitWithoutTouchingTheIOKit) {
    const std::vector<std::vector<std::string>> cases = {
        {"-V"}, {"-v"}, {"-V", "x"}, {"-v", "-V", "--anything"}};
    for (const auto& arguments : cases) {
        WatchedSocket simulator;
        ASSERT_TRUE(simulator.listening());
        std::vector<std::string> argv = {VELTO_DAEMON_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess daemon;
        ASSERT_TRUE(daemon.start(argv, {{"IOKIT_SOCKET", simulator.path()}}));
        EXPECT_TRUE(daemon.exitedWith(0, 5s)) << arguments[0];
        EXPECT_EQ(daemon.output(), "1.8.1\n") << arguments[0];
        EXPECT_FALSE(simulator.someoneConnected()) << arguments[0];
    }
}

TEST(DaemonCommandLine, AnyOtherFirstArgumentRunsNormally) {
    const std::vector<std::vector<std::string>> cases = {{"-Vx"}, {"-vV"},     {"--version"},
                                                         {"V"},   {"x", "-V"}, {""}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE("first argument '" + arguments[0] + "'");
        DaemonWorld world;
        uint32_t id = world.sim().attach();
        ASSERT_TRUE(world.startDaemon(arguments));
        EXPECT_TRUE(world.waitForPushes(id, 1));
        EXPECT_TRUE(world.stopDaemon());
        EXPECT_EQ(world.daemon().output(), "");
    }
}

TEST(DaemonCommandLine, SigintWithNoDeviceEverConnectedExitsZero) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    // Time to reach the run loop; a stop that came earlier would be kept all the same.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(world.stopDaemon());
    EXPECT_EQ(world.daemon().output(), "");
    EXPECT_EQ(world.daemon().errorOutput(), "");
}

TEST(DaemonCommandLine, SigtermKeepsItsDefaultAction) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    std::this_thread::sleep_for(200ms);
    world.daemon().signal(SIGTERM);
    std::optional<int> status = world.daemon().wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

namespace {

std::vector<pid_t> Threads(pid_t pid) {
    std::vector<pid_t> threads;
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            if (d->d_name[0] != '.') {
                threads.push_back(static_cast<pid_t>(std::atoi(d->d_name)));
            }
        }
        ::closedir(dir);
    }
    return threads;
}

} // namespace

// The listener thread may take the signal; it is still the main thread's loop that ends.
TEST(DaemonCommandLine, SigintTakenByTheListenerThreadStopsTheDaemonInOrder) {
    DaemonWorld world;
    ASSERT_TRUE(world.startDaemon());
    pid_t pid = world.daemon().pid();
    // One arrival and departure first: a sanitizer starts a thread of its own with the
    // daemon's first one, and that one must count as idle.
    uint32_t warmUp = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(warmUp, 1));
    world.sim().detach(warmUp);
    std::this_thread::sleep_for(300ms);
    std::vector<pid_t> idle = Threads(pid);
    uint32_t id = world.sim().attach();
    ASSERT_TRUE(world.waitForPushes(id, 1));
    std::vector<pid_t> added;
    ASSERT_TRUE(DaemonWorld::waitUntil([&] {
        added.clear();
        for (pid_t t : Threads(pid)) {
            if (std::find(idle.begin(), idle.end(), t) == idle.end()) {
                added.push_back(t);
            }
        }
        return added.size() == 1;
    })) << "one listener thread per connection";
    pid_t listener = added[0];
    ASSERT_EQ(::syscall(SYS_tgkill, pid, listener, SIGINT), 0);
    EXPECT_TRUE(world.daemon().exitedWith(0, 10s));
    EXPECT_EQ(world.sim().device(id)["connections"].integer(), 0);
    // The orderly stop closed the driver's use of the connection.
    std::vector<Json> closes = world.sim().callsOf(id, 1);
    EXPECT_EQ(closes.size(), 1u);
}

// A SIGINT that comes while construction is still busy (here retrying a refused
// connection) must not be lost: the run loop that starts afterwards returns at once.
TEST(DaemonCommandLine, SigintDuringConstructionEndsTheRunOnceTheLoopStarts) {
    DaemonWorld world;
    uint32_t refused = world.sim().attach({"--fault", "refuse-open:6"});
    ASSERT_TRUE(world.startDaemon());
    ASSERT_TRUE(DaemonWorld::waitUntil([&] { return !world.sim().callsOf(refused, 0).empty(); }));
    world.daemon().signal(SIGINT);
    EXPECT_TRUE(world.daemon().exitedWith(0, 10s));
    EXPECT_EQ(world.sim().callsOf(refused, 0).size(), 6u) << "construction ran to its end";
    EXPECT_EQ(world.daemon().errorOutput(), "");
}

// One SIGINT, landing at some point of the exchanges that arrivals cause on the main
// thread (a request sent, its reply awaited, the loop between two callouts), is enough.
TEST(DaemonCommandLine, OneSigintAmidArrivalsStopsTheDaemonInOrder) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        DaemonWorld world;
        ASSERT_TRUE(world.startDaemon());
        ASSERT_TRUE(world.waitForPushes(world.sim().attach(), 1));
        for (int i = 0; i < 3; ++i) {
            world.sim().attach();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1000 * round));
        world.daemon().signal(SIGINT);
        EXPECT_TRUE(world.daemon().exitedWith(0, 10s)) << world.daemon().errorOutput();
    }
}
