// Holds idle connections to authd, as a set-user-ID root program that a user starts could:
//
//     authd-idle-connector SOCKET COUNT UNTIL
//
// makes COUNT connections and waits (5 s at most) for authd to close all but UNTIL of
// them; exits with how many it still holds.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        return 255;
    }
    const int count = std::atoi(argv[2]);
    const int until = std::atoi(argv[3]);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof(address.sun_path) - 1);
    std::vector<pollfd> connections;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const timeval wait{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            connections.push_back({fd, POLLIN, 0});
        }
    }
    int held = static_cast<int>(connections.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (held > until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            ::poll(connections.data(), connections.size(), static_cast<int>(left.count())) <= 0) {
            break;
        }
        for (pollfd& connection : connections) {
            if (connection.fd >= 0 && connection.revents != 0) {
                // Closed by authd: no longer watched.
                connection.fd = -1;
                --held;
            }
        }
    }
    return held;
}
