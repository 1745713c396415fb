/*
 * Runs a blocking read loop on a card's control events and collects the numids of changed controls
 * for another thread to take. start() opens and subscribes the handle, then gives the thread its
 * own reference to Shared, which holds everything the two sides have in common. run() adds to the
 * list and calls wake; take() empties the list. stop() raises a flag and sends signals until run()
 * reports its end, then joins the thread, or detaches it if that report never comes.
 */
#include "AlsaEventReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>

namespace IOKitSim {

namespace {

constexpr int kInterruptSignal = SIGURG;
constexpr auto kInterruptRepeat = std::chrono::milliseconds(20);
// With 20 ms between signals, stop() waits about half a second at most (25 x 20 ms) before it
// gives the thread up.
constexpr int kInterruptTries = 25;

void ignoreInterrupt(int) {}

// A handler without SA_RESTART, so that the signal ends a blocked read with EINTR; SIGURG
// is ignored by default and nothing else in the server uses it.
void installInterruptHandler() {
    // The static makes the installation happen once, however many readers start; a signal's
    // handler belongs to the whole process, not to one thread.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = ignoreInterrupt;
        sigemptyset(&action.sa_mask);
        return sigaction(kInterruptSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}

class EventObject {
public:
    EventObject() { snd_ctl_event_malloc(&fEvent); }
    ~EventObject() { snd_ctl_event_free(fEvent); }
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;
    snd_ctl_event_t* get() const { return fEvent; }

private:
    snd_ctl_event_t* fEvent = nullptr;
};

} // namespace

// What the reader object and its thread share. The mutex guards the list of numids and orders
// stop() against wake; the two flags are atomic because the loop test and isReading() look at them
// without the lock.
struct AlsaEventReader::Shared {
    AlsaControlHandle handle;
    std::function<void()> wake;
    std::mutex mutex;
    std::condition_variable endedChanged;
    std::vector<unsigned int> changed;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
};

AlsaEventReader::AlsaEventReader(std::shared_ptr<Shared> shared) : fShared(std::move(shared)) {}

std::unique_ptr<AlsaEventReader> AlsaEventReader::start(int card, std::function<void()> wake,
                                                        std::string& error) {
    AlsaControlHandle handle = AlsaControlHandle::open(card, true, error);
    if (!handle) {
        return nullptr;
    }
    if (const int result = snd_ctl_subscribe_events(handle.get(), 1); result < 0) {
        error = std::string("cannot subscribe to the card's events: ") + snd_strerror(result);
        return nullptr;
    }
    installInterruptHandler();
    auto shared = std::make_shared<Shared>();
    shared->handle = std::move(handle);
    shared->wake = std::move(wake);
    std::unique_ptr<AlsaEventReader> reader(new AlsaEventReader(shared));
    // The lambda copies the shared pointer, so a detached thread keeps its handle, list and
    // callback alive after the reader object is gone.
    reader->fThread = std::thread([shared] { run(shared); });
    return reader;
}

AlsaEventReader::~AlsaEventReader() {
    stop();
}

bool AlsaEventReader::isReading() const {
    return !fShared->ended.load();
}

void AlsaEventReader::stop() {
    if (!fThread.joinable()) {
        return;
    }
    // A signal that comes just before the reader enters its read is lost: send it again
    // until the reader says it has ended, for a while.
    std::unique_lock lock(fShared->mutex);
    // Set under the mutex, which run() also holds while it tests the flag and calls wake. Once
    // this line has run, no further wake can start.
    fShared->stopping = true;
    for (int i = 0; i < kInterruptTries && !fShared->ended; ++i) {
        pthread_kill(fThread.native_handle(), kInterruptSignal);
        // The wait releases the mutex, which run() needs in order to set the ended flag.
        fShared->endedChanged.wait_for(lock, kInterruptRepeat,
                                       [this] { return fShared->ended.load(); });
    }
    const bool ended = fShared->ended;
    lock.unlock();
    if (ended) {
        fThread.join();
    } else {
        fThread.detach();
    }
}

std::vector<unsigned int> AlsaEventReader::take() {
    std::lock_guard lock(fShared->mutex);
    return std::exchange(fShared->changed, {});
}

void AlsaEventReader::run(const std::shared_ptr<Shared>& shared) {
    EventObject event;
    while (!shared->stopping) {
        const int result = snd_ctl_read(shared->handle.get(), event.get());
        // An interrupted read goes back to the loop condition, which is where a stop request is
        // noticed.
        if (result == -EINTR || result == -EAGAIN || result == 0) {
            continue;
        }
        if (result < 0) {
            break;
        }
        const unsigned int mask = snd_ctl_event_elem_get_mask(event.get());
        // The remove mask has all its bits set, so it would pass the value-bit test; it has to be
        // ruled out by an equality test of its own.
        if (snd_ctl_event_get_type(event.get()) != SND_CTL_EVENT_ELEM ||
            mask == SND_CTL_EVENT_MASK_REMOVE || (mask & SND_CTL_EVENT_MASK_VALUE) == 0) {
            continue;
        }
        const unsigned int numid = snd_ctl_event_elem_get_numid(event.get());
        // Under the lock, so that no wake-up reaches a server that has stopped reading.
        std::lock_guard lock(shared->mutex);
        if (std::find(shared->changed.begin(), shared->changed.end(), numid) ==
            shared->changed.end()) {
            shared->changed.push_back(numid);
        }
        // Wake is called with the mutex held, so the callback must not call take() itself: that
        // would lock the same mutex again on this thread.
        if (!shared->stopping) {
            shared->wake();
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->endedChanged.notify_all();
    if (!shared->stopping) {
        shared->wake();
    }
}

} // namespace IOKitSim
