#include "StopSignals.h"

#include <atomic>

namespace IOKitServer {

namespace {

// Set before the handler is in place and cleared once it is gone; lock-free, so that the
// handler may read them.
std::atomic<void (*)(void*)> gStop{nullptr};
std::atomic<void*> gServer{nullptr};
static_assert(std::atomic<void*>::is_always_lock_free);

} // namespace

StopSignals::StopSignals(Stop stop, void* server) {
    gServer = server;
    gStop = stop;
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &fInterrupt);
    sigaction(SIGTERM, &action, &fTerminate);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &fPipe);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &fInterrupt, nullptr);
    sigaction(SIGTERM, &fTerminate, nullptr);
    sigaction(SIGPIPE, &fPipe, nullptr);
    gStop = nullptr;
    gServer = nullptr;
}

void StopSignals::handle(int) {
    const auto stop = gStop.load();
    if (stop != nullptr) {
        stop(gServer.load());
    }
}

} // namespace IOKitServer
