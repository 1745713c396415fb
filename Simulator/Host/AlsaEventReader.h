#pragma once

// Reads a sound card's control events on a thread of its own and hands the numids of
// the controls whose value changed to the server's thread. The events come on a control
// handle of their own, opened blocking: a control node answers a read once an event is
// there, and umockdev's emulated nodes, which poll() cannot watch, do the same.
//
// `wake` runs on the reader's thread after each batch of events; `take()` then gives
// them. Destruction ends the read with a signal (SIGURG, whose handler does nothing)
// and joins the thread.

#include "AlsaControlHandle.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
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
    bool isReading() const { return !fEnded.load(); }

private:
    AlsaEventReader(AlsaControlHandle handle, std::function<void()> wake);
    void run();
    void stop();

    AlsaControlHandle fHandle;
    std::function<void()> fWake;
    std::mutex fMutex;
    std::condition_variable fEndedChanged;
    std::vector<unsigned int> fChanged;
    std::atomic<bool> fStopping{false};
    std::atomic<bool> fEnded{false};
    pthread_t fThreadHandle{};
    std::thread fThread;
};

} // namespace IOKitSim
