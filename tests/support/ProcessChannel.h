#pragma once

// A pipe between a test and the processes it forks: bytes written once, read with a
// bound, so that a child that never answers fails the test instead of hanging it.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

namespace TestSupport {

class ProcessChannel {
public:
    explicit ProcessChannel(std::chrono::milliseconds bound = std::chrono::seconds(30))
        : fBound(bound) {
        if (::pipe2(fEnds, O_CLOEXEC) != 0) {
            fEnds[0] = fEnds[1] = -1;
        }
    }
    ~ProcessChannel() {
        ::close(fEnds[0]);
        ::close(fEnds[1]);
    }
    ProcessChannel(const ProcessChannel&) = delete;
    ProcessChannel& operator=(const ProcessChannel&) = delete;

    void send(const std::string& bytes = "x") const {
        [[maybe_unused]] const ssize_t n = ::write(fEnds[1], bytes.data(), bytes.size());
    }
    // Whether something waits to be read.
    bool arrived() const {
        pollfd look{fEnds[0], POLLIN, 0};
        return ::poll(&look, 1, 0) == 1;
    }
    // Up to the end of a line (not kept), or what came of it in time.
    std::string receiveLine() const {
        std::string line;
        for (std::string c; (c = receive(1)) != "\n" && !c.empty();) {
            line += c;
        }
        return line;
    }
    // Exactly `size` bytes, or what came of them in time.
    std::string receive(std::size_t size = 1) const {
        std::string bytes;
        const auto deadline = std::chrono::steady_clock::now() + fBound;
        while (bytes.size() < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{fEnds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char buffer[64];
            const ssize_t n =
                ::read(fEnds[0], buffer, std::min(sizeof(buffer), size - bytes.size()));
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

private:
    std::chrono::milliseconds fBound;
    int fEnds[2];
};

} // namespace TestSupport
