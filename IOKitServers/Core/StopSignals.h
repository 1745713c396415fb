#pragma once

// The signals of a server's program: SIGINT and SIGTERM stop the server (its
// requestStop(), which is async-signal-safe), and SIGPIPE is ignored, so that a client
// gone in the middle of a reply is a failed send rather than the server's end. Once this
// goes, a stop signal is ignored rather than fatal: the program is already on its way
// out, and a second SIGTERM from a service manager must not turn a clean end into a
// killed one. One at a time in a process.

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
};

} // namespace IOKitServer
