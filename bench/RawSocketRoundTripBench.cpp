// The floor under every call the I/O Kit client makes: one request and one reply over
// the kind of socket the client and `iokit-sim` talk on (SOCK_SEQPACKET, UNIX domain),
// to another process that answers at once, with the message sizes of a GetProperty
// external method. BM_ExternalMethodRoundTrip, the same call made through the client
// layer and the simulator, is measured against it. In a burst of calls like this loop the
// client and the simulator look for their peer's message for a moment before they sleep
// (MessageSocket::pollBriefly, kRequestInBurst), so the floor does the same on both
// ends; BM_RawSocketRoundTripBlocking shows the plain blocking exchange beside it.

#include <IOKit/protocol/MessageSocket.h>
#include <IOKit/protocol/ServerProtocol.h>
#include <System/FileDescriptor.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace IOKitServer;

// The windows the client (for a reply) and the simulator (for the next request) wait awake.
constexpr std::chrono::microseconds kClientWindow{50};
constexpr std::chrono::microseconds kServerWindow{100};

// Looks for a message on `socket` for `window` before a blocking receive would sleep.
void AwaitBriefly(int socket, std::chrono::microseconds window) {
    pollfd readable{socket, POLLIN, 0};
    MessageSocket::pollBriefly(&readable, 1, window);
}

// GetProperty: one scalar in, one scalar out, no structures.
constexpr size_t kRequestSize = sizeof(RequestHeader) + sizeof(MethodCall) + sizeof(uint64_t);
constexpr size_t kReplySize = sizeof(ReplyHeader) + sizeof(MethodResult) + sizeof(uint64_t);

// A child process that answers every request with a reply of kReplySize bytes until its
// socket closes.
class EchoProcess {
public:
    explicit EchoProcess(bool awake) : fAwake(awake) {
        auto pair = MessageSocket::pair();
        if (!pair) {
            return;
        }
        auto [client, server] = pair.releaseValue();
        fClient = std::move(client);
        fChild = fork();
        if (fChild == 0) {
            fClient.reset();
            serve(server.get(), fAwake);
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
    [[noreturn]] static void serve(int socket, bool awake) {
        std::vector<uint8_t> request(kMaxMessageSize);
        std::vector<uint8_t> reply(kReplySize, 0);
        for (;;) {
            if (awake) {
                AwaitBriefly(socket, kServerWindow);
            }
            if (MessageSocket::receive(socket, request.data(), request.size()).valueOr(0) == 0 ||
                MessageSocket::send(socket, reply.data(), reply.size()).isError()) {
                break;
            }
        }
        _exit(0);
    }

    bool fAwake;
    Platform::FileDescriptor fClient;
    pid_t fChild = -1;
};

void RoundTrips(benchmark::State& state, bool awake) {
    EchoProcess echo(awake);
    if (echo.socket() < 0) {
        state.SkipWithError("cannot start the echo process");
        return;
    }
    std::vector<uint8_t> request(kRequestSize, 0);
    std::vector<uint8_t> reply(kMaxMessageSize);
    for (auto _ : state) {
        const bool sent =
            !MessageSocket::send(echo.socket(), request.data(), request.size()).isError();
        if (sent && awake) {
            AwaitBriefly(echo.socket(), kClientWindow);
        }
        if (!sent || MessageSocket::receive(echo.socket(), reply.data(), reply.size()).valueOr(0) !=
                         kReplySize) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
}
void BM_RawSocketRoundTrip(benchmark::State& state) {
    RoundTrips(state, true);
}
BENCHMARK(BM_RawSocketRoundTrip);

void BM_RawSocketRoundTripBlocking(benchmark::State& state) {
    RoundTrips(state, false);
}
BENCHMARK(BM_RawSocketRoundTripBlocking);

} // namespace
