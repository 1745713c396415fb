#include "AlsaEventReader.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace IOKitServer {

namespace {

// Events read in one turn of the loop at the most; the rest wait for the next (the
// descriptor stays ready), so that a card that floods cannot hold the loop.
constexpr int kEventsPerTurn = 256;

} // namespace

AlsaEventReader::AlsaEventReader(AlsaControlHandle handle, std::function<void()> changed)
    : fHandle(std::move(handle)), fChanged(std::move(changed)) {}

Platform::ErrorOr<std::unique_ptr<AlsaEventReader>>
AlsaEventReader::start(int card, EventLoop& loop, std::function<void()> changed) {
    AlsaControlHandle handle = TRY(openAlsaControl(card, false));
    if (const int result = snd_ctl_subscribe_events(handle.get(), 1); result < 0) {
        return Platform::Error::fromCode(result, "cannot subscribe to the card's events");
    }
    const int count = snd_ctl_poll_descriptors_count(handle.get());
    std::vector<pollfd> descriptors(static_cast<size_t>(std::max(count, 0)));
    if (count <= 0 ||
        snd_ctl_poll_descriptors(handle.get(), descriptors.data(),
                                 static_cast<unsigned int>(descriptors.size())) != count) {
        // alsa-lib says no more than that.
        return Platform::Error::fromCode(0,
                                         "the card gives no descriptor to wait for its events on");
    }
    std::unique_ptr<AlsaEventReader> reader(
        new AlsaEventReader(std::move(handle), std::move(changed)));
    AlsaEventReader* self = reader.get();
    for (const pollfd& descriptor : descriptors) {
        reader->fWatches.push_back(
            loop.watch(descriptor.fd, descriptor.events,
                       [self](short revents) { self->readEvents(revents); }));
    }
    return reader;
}

std::vector<unsigned int> AlsaEventReader::take() {
    return std::exchange(fChangedIDs, {});
}

void AlsaEventReader::readEvents(short revents) {
    const auto allocated = allocateAlsaObject<snd_ctl_event_free>(snd_ctl_event_malloc);
    if (!allocated) {
        return; // no memory for now: the descriptor stays ready, and is looked at again
    }
    snd_ctl_event_t* event = allocated->get();
    bool changed = false;
    for (int i = 0; i < kEventsPerTurn; ++i) {
        const int result = snd_ctl_read(fHandle.get(), event);
        if (result == 0 || result == -EAGAIN || result == -EINTR) {
            // Nothing more to read; a descriptor in error that has nothing is done.
            if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && result != -EINTR) {
                end();
                return;
            }
            break;
        }
        if (result < 0) {
            end();
            return;
        }
        const unsigned int mask = snd_ctl_event_elem_get_mask(event);
        if (snd_ctl_event_get_type(event) != SND_CTL_EVENT_ELEM ||
            mask == SND_CTL_EVENT_MASK_REMOVE || (mask & SND_CTL_EVENT_MASK_VALUE) == 0) {
            continue;
        }
        const unsigned int numid = snd_ctl_event_elem_get_numid(event);
        if (std::find(fChangedIDs.begin(), fChangedIDs.end(), numid) == fChangedIDs.end()) {
            fChangedIDs.push_back(numid);
        }
        changed = true;
    }
    if (changed) {
        fChanged();
    }
}

void AlsaEventReader::end() {
    fReading = false;
    // Inside this watch's own handler, which may end its own watch.
    fWatches.clear();
    fChanged();
}

} // namespace IOKitServer
