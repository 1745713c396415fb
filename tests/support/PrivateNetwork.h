#pragma once

// A network namespace of the test's own for the span of the scope: the calling thread
// enters a fresh one, so that every process it starts afterwards (an X server, its
// clients, a service that starts clients in turn) is in it, and goes back to the old one
// at the end. Abstract UNIX sockets belong to a network namespace, so X servers and
// clients of two tests that run at once never meet there, whatever display number each
// server took; file-system sockets, as the simulator's and authd's, work as before.
//
// Needs CAP_SYS_ADMIN (root); elsewhere entered() is false and nothing changes.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace TestSupport {

class PrivateNetwork {
public:
    PrivateNetwork() {
        fOld = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fOld < 0) {
            fWhy = std::string("cannot open the network namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            fWhy = std::string("cannot make a network namespace: ") + std::strerror(errno);
            ::close(fOld);
            fOld = -1;
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    ~PrivateNetwork() {
        if (fOld >= 0) {
            ::setns(fOld, CLONE_NEWNET);
            ::close(fOld);
        }
    }

    bool entered() const { return fOld >= 0; }
    const std::string& whyNotEntered() const { return fWhy; }

private:
    int fOld = -1;
    std::string fWhy;
};

} // namespace TestSupport
