#pragma once

// A stretch of work on this thread that asks a server one thing after another: a run
// loop's callout (an arrival's calls from a matching notification, a pane's poll from its
// timer). While one lasts, the I/O Kit client tells the server that it will ask again
// soon, so that both sides meet the next message awake rather than pay a sleep and a
// wake-up for each; outside one, a request is met asleep as before. Scopes nest.

namespace Platform {

class ExchangeAwake {
public:
    ExchangeAwake() { ++depth(); }
    ~ExchangeAwake() { --depth(); }
    ExchangeAwake(const ExchangeAwake&) = delete;
    ExchangeAwake& operator=(const ExchangeAwake&) = delete;

    static bool active() { return depth() > 0; }

private:
    static int& depth() {
        thread_local int scopes = 0;
        return scopes;
    }
};

} // namespace Platform
