// The daemon's command line as a user meets it: the version flags, which must not touch
// the I/O Kit at all.

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using TestSupport::ChildProcess;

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
        ASSERT_TRUE(daemon.start(argv, {{"IOKIT_SIM_SOCKET", simulator.path()}}));
        EXPECT_TRUE(daemon.exitedWith(0, 5s)) << arguments[0];
        EXPECT_EQ(daemon.output(), "1.8.1\n") << arguments[0];
        EXPECT_FALSE(simulator.someoneConnected()) << arguments[0];
    }
}
