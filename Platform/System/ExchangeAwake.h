#pragma once

// A stretch of work on this thread that asks a server one thing after another: a run
// loop's callout (an arrival's calls from a matching notification, a pane's poll from its
// timer). While one lasts, the I/O Kit client tells the server that it will ask again
// soon, so that both sides meet the next message awake rather than pay a sleep and a
// wake-up for each; outside one, a request is met asleep as before. Scopes nest.
//
// The same stretch is one look at the settings files: the URL-access reads give every
// read of one file within it the version the first read saw (see
// CoreFoundation/Internal/KeptFileReads.h). stretch() names the stretch on this thread; it
// changes whenever a scope begins or ends, so a nested callout is a stretch of its own and
// the outer one, once it goes on, a new one again.

#include <cstdint>

namespace Platform {

class ExchangeAwake {
public:
    ExchangeAwake() {
        ++depth();
        ++serial();
    }
    ~ExchangeAwake() {
        --depth();
        ++serial();
    }
    ExchangeAwake(const ExchangeAwake&) = delete;
    ExchangeAwake& operator=(const ExchangeAwake&) = delete;

    static bool active() { return depth() > 0; }
    static std::uint64_t stretch() { return serial(); }

private:
    static int& depth() {
        thread_local int scopes = 0;
        return scopes;
    }
    static std::uint64_t& serial() {
        thread_local std::uint64_t changes = 0;
        return changes;
    }
};

} // namespace Platform
