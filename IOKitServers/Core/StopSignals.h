#pragma once

// The signals of a server's program, for as long as it serves: SIGINT and SIGTERM stop
// the server (its requestStop(), which is async-signal-safe), and SIGPIPE is ignored, so
// that a client gone in the middle of a reply is a failed send rather than the server's
// end. The signals are as they were before once this goes. One at a time in a process.

#include <csignal>

namespace IOKitServer {

class StopSignals {
public:
    // `server` is anything with an async-signal-safe requestStop(); it must outlive this.
    template <typename Server>
    explicit StopSignals(Server& server) : StopSignals(&stopThrough<Server>, &server) {}
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    using Stop = void (*)(void*);
    StopSignals(Stop stop, void* server);
    template <typename Server> static void stopThrough(void* server) {
        static_cast<Server*>(server)->requestStop();
    }
    static void handle(int);

    struct sigaction fInterrupt {};
    struct sigaction fTerminate {};
    struct sigaction fPipe {};
};

} // namespace IOKitServer
