#include "AlsaEventReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace IOKitSim {

namespace {

constexpr int kInterruptSignal = SIGURG;
constexpr auto kInterruptRepeat = std::chrono::milliseconds(20);

void ignoreInterrupt(int) {}

// A handler without SA_RESTART, so that the signal ends a blocked read with EINTR; SIGURG
// is ignored by default and nothing else in the server uses it.
void installInterruptHandler() {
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

AlsaEventReader::AlsaEventReader(AlsaControlHandle handle, std::function<void()> wake)
    : fHandle(std::move(handle)), fWake(std::move(wake)) {}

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
    std::unique_ptr<AlsaEventReader> reader(
        new AlsaEventReader(std::move(handle), std::move(wake)));
    reader->fThread = std::thread([raw = reader.get()] { raw->run(); });
    reader->fThreadHandle = reader->fThread.native_handle();
    return reader;
}

AlsaEventReader::~AlsaEventReader() {
    stop();
}

void AlsaEventReader::stop() {
    if (!fThread.joinable()) {
        return;
    }
    fStopping = true;
    // A signal that comes just before the reader enters its read is lost: send it until
    // the reader says it has ended.
    std::unique_lock lock(fMutex);
    while (!fEnded) {
        pthread_kill(fThreadHandle, kInterruptSignal);
        fEndedChanged.wait_for(lock, kInterruptRepeat, [this] { return fEnded.load(); });
    }
    lock.unlock();
    fThread.join();
}

std::vector<unsigned int> AlsaEventReader::take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fChanged, {});
}

void AlsaEventReader::run() {
    EventObject event;
    while (!fStopping) {
        const int result = snd_ctl_read(fHandle.get(), event.get());
        if (result == -EINTR || result == -EAGAIN || result == 0) {
            continue;
        }
        if (result < 0) {
            break;
        }
        const unsigned int mask = snd_ctl_event_elem_get_mask(event.get());
        if (snd_ctl_event_get_type(event.get()) != SND_CTL_EVENT_ELEM ||
            mask == SND_CTL_EVENT_MASK_REMOVE || (mask & SND_CTL_EVENT_MASK_VALUE) == 0) {
            continue;
        }
        const unsigned int numid = snd_ctl_event_elem_get_numid(event.get());
        {
            std::lock_guard lock(fMutex);
            if (std::find(fChanged.begin(), fChanged.end(), numid) == fChanged.end()) {
                fChanged.push_back(numid);
            }
        }
        fWake();
    }
    {
        std::lock_guard lock(fMutex);
        fEnded = true;
        fEndedChanged.notify_all();
    }
    if (!fStopping) {
        fWake();
    }
}

} // namespace IOKitSim
