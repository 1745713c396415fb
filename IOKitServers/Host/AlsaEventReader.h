#pragma once

// Reads a sound card's control events on the server's loop, as ALSA's own tools do: a
// control handle of its own, opened non-blocking and subscribed to events, whose poll
// descriptors the loop watches. When one is ready the reader reads every event waiting,
// keeps the numids of the controls whose value changed and calls `changed` (on the
// loop's thread); take() then gives them. A read that fails for good (the card has gone:
// ENODEV) ends the reading, and `changed` is called once more so that the owner sees it.

#include "AlsaControlHandle.h"
#include "EventLoop.h"
#include "EventLoopWatch.h"

#include <System/ErrorOr.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

class AlsaEventReader {
public:
    // An error when the card cannot be opened, takes no subscription or gives no
    // descriptor to poll.
    static Platform::ErrorOr<std::unique_ptr<AlsaEventReader>> start(int card, EventLoop& loop,
                                                                     std::function<void()> changed);
    AlsaEventReader(const AlsaEventReader&) = delete;
    AlsaEventReader& operator=(const AlsaEventReader&) = delete;

    // The numids changed since the last call, oldest first, each once.
    std::vector<unsigned int> take();
    // False once the card has gone (the read failed for good).
    bool isReading() const { return fReading; }

private:
    AlsaEventReader(AlsaControlHandle handle, std::function<void()> changed);
    void readEvents(short revents);
    void end();

    AlsaControlHandle fHandle;
    std::function<void()> fChanged;
    std::vector<EventLoopWatch> fWatches;
    std::vector<unsigned int> fChangedIDs;
    bool fReading = true;
};

} // namespace IOKitServer
