#include "StopSignals.h"

#include <atomic>
#include <csignal>

namespace IOKitServer {

namespace {

// Set before the handler is in place; lock-free, so that the handler may read them.
std::atomic<void (*)(void*)> gStop{nullptr};
std::atomic<void*> gServer{nullptr};
static_assert(std::atomic<void*>::is_always_lock_free);

void stopOnSignal(int) {
    const auto stop = gStop.load();
    if (stop != nullptr) {
        stop(gServer.load());
    }
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

} // namespace

StopSignals::StopSignals(Stop stop, void* server) {
    gServer = server;
    gStop = stop;
    setHandler(SIGINT, stopOnSignal);
    setHandler(SIGTERM, stopOnSignal);
    setHandler(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals() {
    gStop = nullptr;
    gServer = nullptr;
}

} // namespace IOKitServer
