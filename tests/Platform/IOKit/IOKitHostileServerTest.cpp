// The I/O Kit client against whoever answers on the simulator's socket: a server that
// hands over memory it can still cut short, or claims more than it holds, or leaves a
// reply short, must fail the call and leave nothing mapped (a root daemon reading such
// memory dies of SIGBUS); a server of another ordinary user is not believed at all.
//
// The fake server runs in a forked child (as root, or as a user made in a private mount
// namespace) and speaks the simulator's protocol just far enough: hello, one matching
// service, one connection, and a memory mapping of the test's choosing.

#include <IOKit/IOKitLib.h>
#include <IOKit/protocol/MessageReader.h>
#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/MessageWriter.h>
#include <IOKit/protocol/ServerProtocol.h>
#include <Mach/mach.h>
#include <System/FileDescriptor.h>

#include "ChildProcess.h"
#include "ScratchUser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using IOKitServer::MessageWriter;
using IOKitServer::Op;
using Platform::FileDescriptor;

namespace {

constexpr uint64_t kQueueSize = 16384;

// What the fake server puts in a MapMemory reply after the status: the fields and the
// descriptor that goes with them.
using MapAnswer = std::function<void(MessageWriter& fields, FileDescriptor& fd)>;

FileDescriptor Memfd(uint64_t size, unsigned seals) {
    FileDescriptor fd(::memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0 && seals != 0) {
        ::fcntl(fd.get(), F_ADD_SEALS, seals);
    }
    return fd;
}

// Replies that say more than they carry.
struct Lies {
    bool serviceOpenWithoutConnection = false;
    bool moreServicesThanListed = false;
};

// One reply to one request; false ends the session.
bool Answer(int client, const MapAnswer& mapAnswer, const Lies& lies) {
    std::vector<uint8_t> buffer(IOKitServer::kMaxMessageSize);
    const size_t length =
        IOKitServer::MessageSocket::receive(client, buffer.data(), buffer.size()).valueOr(0);
    if (length < sizeof(IOKitServer::RequestHeader)) {
        return false;
    }
    IOKitServer::RequestHeader header{};
    std::memcpy(&header, buffer.data(), sizeof(header));
    MessageWriter reply;
    reply.put(IOKitServer::ReplyHeader{0, 0});
    FileDescriptor fd;
    int32_t status = 0;
    switch (header.op) {
    case Op::Hello:
        reply.put<uint32_t>(IOKitServer::kProtocolVersion);
        break;
    case Op::MatchServices:
        reply.put<uint32_t>(lies.moreServicesThanListed ? 1000 : 1).put<uint64_t>(0x100);
        break;
    case Op::ServiceOpen:
        if (!lies.serviceOpenWithoutConnection) {
            reply.put<uint64_t>(7);
        }
        break;
    case Op::MapMemory:
        mapAnswer(reply, fd);
        break;
    case Op::ServiceClose:
        break;
    default:
        status = static_cast<int32_t>(kIOReturnUnsupported);
        break;
    }
    reply.putAt(0, IOKitServer::ReplyHeader{status, 0});
    return !IOKitServer::MessageSocket::send(client, reply.data(), reply.size(), fd.get())
                .isError();
}

// Listens at path and serves one client after another, for ever (the test kills it).
[[noreturn]] void Serve(const std::string& path, int ready, const MapAnswer& mapAnswer,
                        const Lies& lies) {
    FileDescriptor listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listener.get(), 8) != 0) {
        ::_exit(2);
    }
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) {
        ::_exit(3);
    }
    ::close(ready);
    for (;;) {
        FileDescriptor client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        while (client && Answer(client.get(), mapAnswer, lies)) {
        }
    }
}

class FakeSimulator {
public:
    // Starts the server; `user`, when given, is who runs it.
    FakeSimulator(MapAnswer mapAnswer, const TestSupport::ScratchUser* user = nullptr,
                  Lies lies = {}) {
        char folder[] = "/tmp/iokit-fake-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            return;
        }
        fFolder = folder;
        fPath = fFolder + "/socket";
        // Whoever serves makes the socket; root and the user both reach it.
        if (::chmod(folder, 0755) != 0 ||
            (user != nullptr && ::chown(folder, user->uid(), user->gid()) != 0)) {
            return;
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        auto body = [&, ready] {
            ::close(ready[0]);
            Serve(fPath, ready[1], mapAnswer, lies);
            return 0;
        };
        pid_t pid = user != nullptr ? user->start(body) : ::fork();
        if (pid == 0) {
            body();
        }
        fServer.adopt(pid);
        ::close(ready[1]);
        char byte = 0;
        fListening = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        ::setenv("IOKIT_SOCKET", fPath.c_str(), 1);
    }
    ~FakeSimulator() {
        fServer.kill();
        std::error_code ignored;
        std::filesystem::remove_all(fFolder, ignored);
    }
    bool listening() const { return fListening; }

private:
    std::string fFolder;
    std::string fPath;
    TestSupport::ChildProcess fServer;
    bool fListening = false;
};

// The one service of the fake server, opened.
IOReturn OpenConnection(io_connect_t* connection) {
    io_iterator_t services = IO_OBJECT_NULL;
    IOReturn status = IOServiceGetMatchingServices(
        kIOMasterPortDefault, IOServiceMatching("OrvaneUsbVeltoUserClientDevice"), &services);
    if (status != kIOReturnSuccess) {
        return status;
    }
    const io_service_t service = IOIteratorNext(services);
    IOObjectRelease(services);
    status = IOServiceOpen(service, mach_task_self(), 0, connection);
    IOObjectRelease(service);
    return status;
}

size_t SharedMappings() {
    std::ifstream maps("/proc/self/maps");
    size_t count = 0;
    for (std::string line; std::getline(maps, line);) {
        count += line.find("/memfd:hostile") != std::string::npos;
    }
    return count;
}

struct MapCase {
    const char* name;
    uint64_t claimed;
    uint64_t real;
    unsigned seals;
    bool plainFile; // a file of a file system instead of a memfd
    IOReturn expected;
};

void PrintTo(const MapCase& mapCase, std::ostream* out) {
    *out << mapCase.name;
}

class HostileMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(HostileMapping, IsRefusedWithNothingLeftMapped) {
    const MapCase& c = GetParam();
    FakeSimulator server([&](MessageWriter& fields, FileDescriptor& fd) {
        fields.put<uint64_t>(c.claimed);
        if (c.plainFile) {
            fd.reset(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
            (void)!::ftruncate(fd.get(), static_cast<off_t>(c.real));
        } else {
            fd = Memfd(c.real, c.seals);
        }
    });
    ASSERT_TRUE(server.listening());
    io_connect_t connection = IO_OBJECT_NULL;
    ASSERT_EQ(OpenConnection(&connection), kIOReturnSuccess);

    vm_address_t address = 0;
    vm_size_t size = 0;
    EXPECT_EQ(IOConnectMapMemory(connection, 0, mach_task_self(), &address, &size, kIOMapAnywhere),
              c.expected);
    if (c.expected == kIOReturnSuccess) {
        EXPECT_EQ(size, c.claimed);
        EXPECT_EQ(SharedMappings(), 1u);
        EXPECT_EQ(IOConnectUnmapMemory(connection, 0, mach_task_self(), address), kIOReturnSuccess);
    } else {
        EXPECT_EQ(address, 0u) << "nothing handed out";
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(SharedMappings(), 0u);
    EXPECT_EQ(IOServiceClose(connection), kIOReturnSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HostileMapping,
    ::testing::Values(
        // What the simulator sends: whole, and sealed against shrinking.
        MapCase{"SealedAndWhole", kQueueSize, kQueueSize, F_SEAL_SHRINK | F_SEAL_SEAL, false,
                kIOReturnSuccess},
        // Memory its sender can still cut short once the client reads it.
        MapCase{"NotSealed", kQueueSize, kQueueSize, 0, false, kIOReturnIPCError},
        MapCase{"SealedAgainstGrowingOnly", kQueueSize, kQueueSize, F_SEAL_GROW, false,
                kIOReturnIPCError},
        MapCase{"AFileOfAFileSystem", kQueueSize, kQueueSize, 0, true, kIOReturnIPCError},
        // More than it holds: the pages past the end would fault at once.
        MapCase{"ClaimsMoreThanItHolds", kQueueSize, 4096, F_SEAL_SHRINK, false, kIOReturnIPCError},
        MapCase{"ClaimsAnAbsurdSize", ~uint64_t(0), kQueueSize, F_SEAL_SHRINK, false,
                kIOReturnIPCError}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(HostileReplies, AReplyThatSaysMoreThanItCarriesFailsTheCall) {
    for (const Lies& lies : {Lies{true, false}, Lies{false, true}}) {
        FakeSimulator server([](MessageWriter&, FileDescriptor&) {}, nullptr, lies);
        ASSERT_TRUE(server.listening());
        io_connect_t connection = IO_OBJECT_NULL;
        EXPECT_EQ(OpenConnection(&connection), kIOReturnIPCError)
            << lies.serviceOpenWithoutConnection << lies.moreServicesThanListed;
        EXPECT_EQ(connection, IO_OBJECT_NULL);
    }
}

TEST(SimulatorTrust, OnlyRootOrTheClientsOwnUserIsBelieved) {
    TestSupport::ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    const MapAnswer whole = [](MessageWriter& fields, FileDescriptor& fd) {
        fields.put<uint64_t>(kQueueSize);
        fd = Memfd(kQueueSize, F_SEAL_SHRINK);
    };
    mach_port_t master = MACH_PORT_NULL;
    {
        // An ordinary user's server at the path the root client was given.
        FakeSimulator theirs(whole, &user);
        ASSERT_TRUE(theirs.listening());
        EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), kIOReturnNotResponding);
        io_connect_t connection = IO_OBJECT_NULL;
        EXPECT_EQ(OpenConnection(&connection), kIOReturnNotResponding);
    }
    // The same server run by root is believed.
    FakeSimulator roots(whole);
    ASSERT_TRUE(roots.listening());
    EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &master), kIOReturnSuccess);
    io_connect_t connection = IO_OBJECT_NULL;
    EXPECT_EQ(OpenConnection(&connection), kIOReturnSuccess);
    IOServiceClose(connection);
}

TEST(SimulatorTrust, AnOrdinaryUserBelievesASimulatorOfRoot) {
    TestSupport::ScratchUser user;
    if (!user.available()) {
        GTEST_SKIP() << user.whyUnavailable();
    }
    FakeSimulator roots([](MessageWriter&, FileDescriptor&) {});
    ASSERT_TRUE(roots.listening());
    EXPECT_EQ(user.run([] {
        mach_port_t master = MACH_PORT_NULL;
        return IOMasterPort(MACH_PORT_NULL, &master) == kIOReturnSuccess ? 0 : 1;
    }),
              0);
}

} // namespace
