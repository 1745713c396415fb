#pragma once

// Reads a sound card's control events on a thread of its own and hands the numids of
// the controls whose value changed to the server's thread. The events come on a control
// handle of their own, opened blocking: a control node answers a read once an event is
// there (umockdev's emulated nodes, which poll() cannot watch, do the same), and ends a
// read with ENODEV when the card goes.
//
// `wake` runs on the reader's thread after each batch of events; `take()` then gives
// them. Destruction ends the read with a signal (SIGURG, whose handler does nothing) and
// joins the thread. A read that no signal ends (umockdev's preload takes up its read
// again after one) is left to end with the card or the process: the thread then owns
// what it reads with, and nothing of the reader that is gone.

#include "AlsaControlHandle.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace IOKitSim {

class AlsaEventReader {
public:
    // Opens the card's event handle and starts reading; null (with the error in words)
    // when the card cannot be opened or takes no subscription.
    static std::unique_ptr<AlsaEventReader> start(int card, std::function<void()> wake,
                                                  std::string& error);
    ~AlsaEventReader();
    AlsaEventReader(const AlsaEventReader&) = delete;
    AlsaEventReader& operator=(const AlsaEventReader&) = delete;

    // The numids changed since the last call, oldest first, each once.
    std::vector<unsigned int> take();
    // False once the card has gone (the read failed for good).
    bool isReading() const;

private:
    struct Shared;

    explicit AlsaEventReader(std::shared_ptr<Shared> shared);
    static void run(const std::shared_ptr<Shared>& shared);
    void stop();

    std::shared_ptr<Shared> fShared;
    std::thread fThread;
};

} // namespace IOKitSim
