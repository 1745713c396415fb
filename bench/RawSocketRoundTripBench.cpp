// The floor under every call the I/O Kit client makes: one request and one reply over
// the kind of socket the client and `iokit-sim` talk on (SOCK_SEQPACKET, UNIX domain),
// to another process that answers at once, with the message sizes of a GetProperty
// external method. BM_ExternalMethodRoundTrip, the same call made through the client
// layer and the simulator, is measured against it.

#include <IOKit/sim/MessageSocket.h>
#include <IOKit/sim/SimulatorProtocol.h>
#include <System/FileDescriptor.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace IOKitSim;

// GetProperty: one scalar in, one scalar out, no structures.
constexpr size_t kRequestSize = sizeof(RequestHeader) + sizeof(MethodCall) + sizeof(uint64_t);
constexpr size_t kReplySize = sizeof(ReplyHeader) + sizeof(MethodResult) + sizeof(uint64_t);

// A child process that answers every request with a reply of kReplySize bytes until its
// socket closes.
class EchoProcess {
public:
    EchoProcess() {
        Platform::FileDescriptor server;
        if (!MessageSocket::pair(fClient, server)) {
            return;
        }
        fChild = fork();
        if (fChild == 0) {
            fClient.reset();
            serve(server.get());
        }
    }
    ~EchoProcess() {
        fClient.reset();
        if (fChild > 0) {
            waitpid(fChild, nullptr, 0);
        }
    }
    int socket() const { return fChild > 0 ? fClient.get() : -1; }

private:
    [[noreturn]] static void serve(int socket) {
        std::vector<uint8_t> request(kMaxMessageSize);
        std::vector<uint8_t> reply(kReplySize, 0);
        while (MessageSocket::receive(socket, request.data(), request.size()) > 0) {
            if (!MessageSocket::send(socket, reply.data(), reply.size())) {
                break;
            }
        }
        _exit(0);
    }

    Platform::FileDescriptor fClient;
    pid_t fChild = -1;
};

void BM_RawSocketRoundTrip(benchmark::State& state) {
    EchoProcess echo;
    if (echo.socket() < 0) {
        state.SkipWithError("cannot start the echo process");
        return;
    }
    std::vector<uint8_t> request(kRequestSize, 0);
    std::vector<uint8_t> reply(kMaxMessageSize);
    for (auto _ : state) {
        if (!MessageSocket::send(echo.socket(), request.data(), request.size()) ||
            MessageSocket::receive(echo.socket(), reply.data(), reply.size()) !=
                static_cast<ssize_t>(kReplySize)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}
BENCHMARK(BM_RawSocketRoundTrip);

} // namespace
