/*
 * Answers the ALSA control requests of a client from a table of controls held in memory, using the
 * signals of a umockdev ioctl handler. Ioctls come in through onIoctl and are sorted by
 * handleIoctl, while onRead hands out queued change events. A value changes by a client's write or
 * by changeFromDevice; either way the event goes to the subscribed clients and updateReadiness
 * makes the terminal readable, so that a poll() wakes. fMutex guards the controls, clients and
 * counters, and fChanged wakes the test's waiting calls. A control's numid is its index in
 * fControls plus one, so numid 0 stays free to mean "look up by name".
 */
#include "AlsaControlEmulation.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sound/asound.h>
#include <sound/tlv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace TestSupport {

namespace {

// A resolved block of the client's memory, given back when it goes.
class ResolvedData {
public:
    // The parent holds a client pointer at `offset`; resolving it gives a local copy of `length`
    // bytes. What is written into that copy reaches the client when the request is completed, not
    // before.
    ResolvedData(UMockdevIoctlData* parent, size_t offset, size_t length)
        : fData(umockdev_ioctl_data_resolve(parent, offset, length, nullptr)) {}
    ~ResolvedData() {
        if (fData != nullptr) {
            g_object_unref(fData);
        }
    }
    // Two copies would both give back the one reference.
    ResolvedData(const ResolvedData&) = delete;
    ResolvedData& operator=(const ResolvedData&) = delete;

    // Null both when the block could not be resolved and when it is shorter than T, so callers
    // need one check, which they answer with EFAULT.
    template <typename T> T* as() const {
        return fData != nullptr && static_cast<size_t>(fData->data_len) >= sizeof(T)
                   ? reinterpret_cast<T*>(fData->data)
                   : nullptr;
    }
    UMockdevIoctlData* get() const { return fData; }

private:
    UMockdevIoctlData* fData;
};

// Cuts the name to size - 1 bytes over a zeroed field, so the result always ends in a zero byte.
// `size` must be at least 1, since size - 1 would wrap at 0.
void copyName(unsigned char* to, size_t size, const std::string& from) {
    std::memset(to, 0, size);
    std::memcpy(to, from.data(), std::min(from.size(), size - 1));
}

} // namespace

// The two volumes run in steps of 0.25 dB: 256 steps over -64 to 0 dB, and 192 steps over 0 to 48
// dB, so the microphone's 72 stands for 18 dB.
std::vector<AlsaControlEmulation::Control> AlsaControlEmulation::veltoControls() {
    return {
        {"PCM Playback Volume", false, 0, 256, -6400, 0, {256, 256}},
        {"PCM Playback Switch", true, 0, 1, 0, 0, {1, 1}},
        {"Mic Capture Volume", false, 0, 192, 0, 4800, {72}},
    };
}

// fWrites takes its size from fControls, because `controls` has been moved from by then; fControls
// must therefore stay declared before fWrites in the class.
AlsaControlEmulation::AlsaControlEmulation(std::vector<Control> controls, int card)
    : fHandler(umockdev_ioctl_base_new()), fCard(card), fControls(std::move(controls)),
      fWrites(fControls.size(), 0) {
    // The handlers get the bare `this`, so the object must keep its address for as long as they
    // are connected.
    g_signal_connect(fHandler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(fHandler, "handle-read", G_CALLBACK(onRead), this);
    g_signal_connect(fHandler, "client-vanished", G_CALLBACK(onVanished), this);
}

AlsaControlEmulation::~AlsaControlEmulation() {
    // Disconnected before any state goes, because the handler object may outlive this one if
    // someone else holds a reference, and its signals would then reach a destroyed object.
    g_signal_handlers_disconnect_by_data(fHandler, this);
    std::lock_guard lock(fMutex);
    // Gives back the one reference that onRead or subscribe took when it added the client.
    for (auto& [client, state] : fClients) {
        g_object_unref(client);
    }
    fClients.clear();
    g_object_unref(fHandler);
}

// Gives a copy made under the lock, or an empty vector for an unknown name.
std::vector<long> AlsaControlEmulation::values(const std::string& name) const {
    std::lock_guard lock(fMutex);
    for (const Control& control : fControls) {
        if (control.name == name) {
            return control.values;
        }
    }
    return {};
}

// Counts the write requests that reached the control, including those refused as out of range and
// those that changed nothing. Changes made by changeFromDevice do not count.
size_t AlsaControlEmulation::writeCount(const std::string& name) const {
    std::lock_guard lock(fMutex);
    for (size_t i = 0; i < fControls.size(); ++i) {
        if (fControls[i].name == name) {
            return fWrites[i];
        }
    }
    return 0;
}

// Returns true at once if the values already match, and false after the timeout. The comparison is
// exact, number of channels included, so an unknown name waits out the whole timeout.
bool AlsaControlEmulation::waitForValues(const std::string& name, const std::vector<long>& expected,
                                         int timeoutMilliseconds) const {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [&] {
        return std::any_of(fControls.begin(), fControls.end(), [&](const Control& control) {
            return control.name == name && control.values == expected;
        });
    });
}

// Counts subscribed clients only; fClients also holds clients that merely read or asked for their
// subscription state. More subscribers than `count` also satisfy it.
bool AlsaControlEmulation::waitForSubscribers(size_t count, int timeoutMilliseconds) const {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [&] {
        return static_cast<size_t>(std::count_if(fClients.begin(), fClients.end(), [](auto& c) {
                   return c.second.subscribed;
               })) >= count;
    });
}

// Acts as a change made on the device itself. The values are stored as given, without
// elementWrite's range check, and their number becomes the control's channel count; an event is
// queued even when they equal the old ones.
void AlsaControlEmulation::changeFromDevice(const std::string& name,
                                            const std::vector<long>& values) {
    std::lock_guard lock(fMutex);
    for (size_t i = 0; i < fControls.size(); ++i) {
        if (fControls[i].name == name) {
            fControls[i].values = values;
            notifyChange(i);
        }
    }
    fChanged.notify_all();
}

// A negative `terminal` switches the readiness signal off. A new terminal starts with no byte
// written, hence the cleared fReadable; the last call then writes one if events were already
// waiting.
void AlsaControlEmulation::servePoll(int terminal) {
    std::lock_guard lock(fMutex);
    fTerminal = terminal;
    fReadable = false;
    fTerminalPeer.reset();
    if (terminal >= 0) {
        // The terminal's other side, without a path (umockdev's preload would divert one).
        fTerminalPeer.reset(::ioctl(terminal, TIOCGPTPEER, O_RDWR | O_NONBLOCK | O_NOCTTY));
    }
    updateReadiness();
}

// The flag must be set before updateReadiness, which then writes the wake-up byte, and the
// terminal dropped after it. With fTerminal at -1 later calls return early, so nothing drains that
// byte again.
void AlsaControlEmulation::disconnect() {
    std::lock_guard lock(fMutex);
    fDisconnected = true;
    // Readable for good, so that a poll() wakes and its read finds ENODEV; the terminal
    // then goes with the node, and is not ours to write to any more.
    updateReadiness();
    fTerminal = -1;
    fTerminalPeer.reset();
}

// Keeps at most one byte in the terminal, with fReadable recording whether it is there: two queued
// events still mean one byte, and it is drained once no subscribed client has events left. All
// clients share this state, so one may wake for another's event and then get EAGAIN from its read.
// The caller holds fMutex.
void AlsaControlEmulation::updateReadiness() {
    if (fTerminal < 0) {
        return;
    }
    const bool pending =
        fDisconnected || std::any_of(fClients.begin(), fClients.end(), [](const auto& client) {
            return client.second.subscribed && !client.second.events.empty();
        });
    if (pending && !fReadable) {
        const char byte = 0;
        // If the write fails, fReadable stays false and the next call tries again.
        fReadable = ::write(fTerminal, &byte, 1) == 1;
    } else if (!pending && fReadable && fTerminalPeer) {
        char bytes[16];
        // Ends when the terminal is empty, because the peer was opened with O_NONBLOCK; a blocking
        // descriptor would hang here with fMutex held.
        while (::read(fTerminalPeer.get(), bytes, sizeof(bytes)) > 0) {
        }
        fReadable = false;
    }
}

// Counts ioctls and reads together, whether they were answered, refused or came after the
// disconnect.
size_t AlsaControlEmulation::requestCount() const {
    std::lock_guard lock(fMutex);
    return fRequests;
}

// In order of arrival, with a repeated request listed each time.
std::vector<unsigned long> AlsaControlEmulation::unknownRequests() const {
    std::lock_guard lock(fMutex);
    return fUnknown;
}

// Returning TRUE tells umockdev that the request was handled here, so each path must complete the
// client exactly once.
gboolean AlsaControlEmulation::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                       gpointer self) {
    auto* emulation = static_cast<AlsaControlEmulation*>(self);
    {
        // The lock ends with this block because the calls below take fMutex themselves.
        std::lock_guard lock(emulation->fMutex);
        ++emulation->fRequests;
    }
    if (emulation->isDisconnected()) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    int error = 0;
    const long result = emulation->handleIoctl(client, umockdev_ioctl_client_get_request(client),
                                               umockdev_ioctl_client_get_arg(client), error);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// The checks go from the most lasting state to the least: ENODEV after a disconnect, EBADFD
// without a subscription, EAGAIN with an empty queue. A read never waits for an event.
gboolean AlsaControlEmulation::onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                      gpointer self) {
    auto* emulation = static_cast<AlsaControlEmulation*>(self);
    std::lock_guard lock(emulation->fMutex);
    ++emulation->fRequests;
    auto [it, added] = emulation->fClients.try_emplace(client);
    // One reference per map entry, taken only on the first sight of the client. It keeps the
    // pointer used as the key valid until onVanished or the destructor removes the entry.
    if (added) {
        g_object_ref(client);
    }
    ClientState& state = it->second;
    if (emulation->fDisconnected) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    if (!state.subscribed) {
        umockdev_ioctl_client_complete(client, -1, EBADFD);
        return TRUE;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    if (state.events.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return TRUE;
    }
    const size_t written = emulation->deliver(state, buffer);
    // The read may have taken the last pending event, in which case the terminal must stop being
    // readable.
    emulation->updateReadiness();
    if (written == 0) {
        umockdev_ioctl_client_complete(client, -1, EINVAL); // no room for one event
    } else {
        umockdev_ioctl_client_complete(client, static_cast<long>(written), 0);
    }
    return TRUE;
}

// A client that neither read nor sent a subscription request has no entry and needs no cleanup.
// For others the unread events go too, so readiness is worked out again.
void AlsaControlEmulation::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                      gpointer self) {
    auto* emulation = static_cast<AlsaControlEmulation*>(self);
    std::lock_guard lock(emulation->fMutex);
    const auto it = emulation->fClients.find(client);
    if (it == emulation->fClients.end()) {
        return;
    }
    emulation->fClients.erase(it);
    g_object_unref(client);
    emulation->updateReadiness();
    emulation->fChanged.notify_all();
}

// Moves whole events only and returns the bytes written; the rest stay queued for the next read.
// With 72-byte events, a 160-byte buffer and three queued events, room is 2, the result is 144 and
// one event remains. A buffer under 72 bytes gives 0, which onRead turns into EINVAL.
size_t AlsaControlEmulation::deliver(ClientState& state, UMockdevIoctlData* buffer) {
    const size_t room = static_cast<size_t>(buffer->data_len) / sizeof(snd_ctl_event);
    size_t written = 0;
    while (written < room && !state.events.empty()) {
        snd_ctl_event event{};
        event.type = SNDRV_CTL_EVENT_ELEM;
        event.data.elem.mask = SNDRV_CTL_EVENT_MASK_VALUE;
        // The queue holds numids, while fillID takes an index.
        fillID(state.events.front() - 1, &event.data.elem.id);
        std::memcpy(buffer->data + written * sizeof(event), &event, sizeof(event));
        state.events.pop_front();
        ++written;
    }
    return written * sizeof(snd_ctl_event);
}

// Queues one event per change for each subscribed client, including the one whose own write caused
// it. The caller holds fMutex.
void AlsaControlEmulation::notifyChange(size_t index) {
    for (auto& [client, state] : fClients) {
        if (state.subscribed) {
            state.events.push_back(static_cast<unsigned int>(index + 1));
        }
    }
    updateReadiness();
}

// The result is the ioctl's return value; with -1, `error` carries the errno. It must be called
// without fMutex held, since the handlers and the default case lock it.
long AlsaControlEmulation::handleIoctl(UMockdevIoctlClient* client, unsigned long request,
                                       UMockdevIoctlData* arg, int& error) {
    switch (request) {
    case SNDRV_CTL_IOCTL_PVERSION: {
        ResolvedData data(arg, 0, sizeof(int));
        if (int* version = data.as<int>()) {
            *version = SNDRV_CTL_VERSION;
            return 0;
        }
        error = EFAULT;
        return -1;
    }
    case SNDRV_CTL_IOCTL_CARD_INFO:
        return cardInfo(arg, error);
    case SNDRV_CTL_IOCTL_ELEM_LIST:
        return elementList(arg, error);
    case SNDRV_CTL_IOCTL_ELEM_INFO:
        return elementInfo(arg, error);
    case SNDRV_CTL_IOCTL_ELEM_READ:
        return elementRead(arg, error);
    case SNDRV_CTL_IOCTL_ELEM_WRITE:
        return elementWrite(arg, error);
    case SNDRV_CTL_IOCTL_SUBSCRIBE_EVENTS:
        return subscribe(client, arg, error);
    case SNDRV_CTL_IOCTL_TLV_READ:
        return tlvRead(arg, error);
    default: {
        std::lock_guard lock(fMutex);
        fUnknown.push_back(request);
        error = ENOTTY;
        return -1;
    }
    }
}

long AlsaControlEmulation::cardInfo(UMockdevIoctlData* arg, int& error) {
    ResolvedData data(arg, 0, sizeof(snd_ctl_card_info));
    auto* info = data.as<snd_ctl_card_info>();
    if (info == nullptr) {
        error = EFAULT;
        return -1;
    }
    // The block arrives with the client's own bytes in it, so it is cleared for the fields not set
    // below to read as zero.
    std::memset(info, 0, sizeof(*info));
    info->card = fCard;
    copyName(info->id, sizeof(info->id), "Velto");
    copyName(info->driver, sizeof(info->driver), "USB-Audio");
    copyName(info->name, sizeof(info->name), "Velto");
    copyName(info->longname, sizeof(info->longname), "Orvane Velto at usb-0000:00:14.0-2");
    copyName(info->mixername, sizeof(info->mixername), "USB Mixer");
    copyName(info->components, sizeof(info->components), "USB0763:2013");
    return 0;
}

// `count` always reports all controls, so a client can ask with space 0 first and come back with
// room for the IDs. With three controls, offset 1 and space 8, `used` is min(8, 2) = 2 and the
// numids are 2 and 3.
long AlsaControlEmulation::elementList(UMockdevIoctlData* arg, int& error) {
    ResolvedData data(arg, 0, sizeof(snd_ctl_elem_list));
    auto* list = data.as<snd_ctl_elem_list>();
    if (list == nullptr) {
        error = EFAULT;
        return -1;
    }
    std::lock_guard lock(fMutex);
    list->count = static_cast<unsigned int>(fControls.size());
    list->used = 0;
    // Also keeps the subtraction below from wrapping when the offset lies past the end.
    if (list->space == 0 || list->offset >= fControls.size()) {
        return 0;
    }
    const size_t used = std::min<size_t>(list->space, fControls.size() - list->offset);
    // `pids` is itself a client pointer inside the list, so it needs a second resolve, starting
    // from the list's block.
    ResolvedData ids(data.get(), offsetof(snd_ctl_elem_list, pids), used * sizeof(snd_ctl_elem_id));
    if (ids.get() == nullptr) {
        error = EFAULT;
        return -1;
    }
    for (size_t i = 0; i < used; ++i) {
        fillID(list->offset + i, ids.get()->data + i * sizeof(snd_ctl_elem_id));
    }
    list->used = static_cast<unsigned int>(used);
    return 0;
}

// Finds the control that the request names and runs `body` on it with fMutex held, so a body must
// not lock again. It gets the resolved request by reference and answers by writing into it. An
// unreadable request gives EFAULT, an unknown control ENOENT.
template <typename Request, typename Body>
long AlsaControlEmulation::onNamedControl(UMockdevIoctlData* arg, int& error, Body body) {
    ResolvedData data(arg, 0, sizeof(Request));
    auto* request = data.as<Request>();
    std::lock_guard lock(fMutex);
    const int index = request != nullptr ? find(&request->id) : -1;
    if (index < 0) {
        error = request != nullptr ? ENOENT : EFAULT;
        return -1;
    }
    return body(*request, static_cast<size_t>(index));
}

long AlsaControlEmulation::elementInfo(UMockdevIoctlData* arg, int& error) {
    return onNamedControl<snd_ctl_elem_info>(arg, error, [&](snd_ctl_elem_info& info, size_t i) {
        const Control& control = fControls[i];
        // Fills in both number and name, whichever of them the client asked by.
        fillID(i, &info.id);
        info.type = control.isSwitch ? SNDRV_CTL_ELEM_TYPE_BOOLEAN : SNDRV_CTL_ELEM_TYPE_INTEGER;
        // Only volumes announce a readable TLV, in step with tlvRead, which refuses switches.
        info.access = SNDRV_CTL_ELEM_ACCESS_READWRITE |
                      (control.isSwitch ? 0 : SNDRV_CTL_ELEM_ACCESS_TLV_READ);
        info.count = static_cast<unsigned int>(control.values.size());
        info.owner = -1;
        info.value.integer.min = control.minimum;
        info.value.integer.max = control.maximum;
        info.value.integer.step = control.isSwitch ? 0 : 1;
        return 0L;
    });
}

long AlsaControlEmulation::elementRead(UMockdevIoctlData* arg, int& error) {
    return onNamedControl<snd_ctl_elem_value>(arg, error, [&](snd_ctl_elem_value& value, size_t i) {
        const Control& control = fControls[i];
        fillID(i, &value.id);
        // Channels beyond the control's own read as zero: a one-channel control at 72 gives 72 and
        // then zeros.
        std::memset(&value.value, 0, sizeof(value.value));
        std::copy(control.values.begin(), control.values.end(), value.value.integer.value);
        return 0L;
    });
}

// Returns 1 for a change and 0 for none. With a range of 0 to 256 and values {256, 256}, writing
// {128, 256} gives 1 and an event, writing it again gives 0 and no event, and {300, 0} gives
// EINVAL with nothing stored.
long AlsaControlEmulation::elementWrite(UMockdevIoctlData* arg, int& error) {
    return onNamedControl<snd_ctl_elem_value>(arg, error, [&](snd_ctl_elem_value& value, size_t i) {
        Control& control = fControls[i];
        ++fWrites[i];
        // Takes only as many values as the control has channels; the others in the request are
        // ignored.
        std::vector<long> values(value.value.integer.value,
                                 value.value.integer.value + control.values.size());
        for (long v : values) {
            if (v < control.minimum || v > control.maximum) {
                error = EINVAL;
                return -1L;
            }
        }
        // Must be compared before the move below empties `values`.
        const bool changed = values != control.values;
        control.values = std::move(values);
        if (changed) {
            notifyChange(i);
        }
        fChanged.notify_all();
        return changed ? 1L : 0L;
    });
}

// The integer goes both ways: above 0 subscribes, 0 unsubscribes, and a negative one asks, being
// replaced by 1 or 0. With fRefusesEvents set only subscribing fails; asking and unsubscribing
// still work.
long AlsaControlEmulation::subscribe(UMockdevIoctlClient* client, UMockdevIoctlData* arg,
                                     int& error) {
    ResolvedData data(arg, 0, sizeof(int));
    int* request = data.as<int>();
    if (request == nullptr) {
        error = EFAULT;
        return -1;
    }
    std::lock_guard lock(fMutex);
    if (fRefusesEvents && *request > 0) {
        error = EINVAL;
        return -1;
    }
    auto [it, added] = fClients.try_emplace(client);
    if (added) {
        g_object_ref(client);
    }
    if (*request < 0) {
        *request = it->second.subscribed ? 1 : 0;
    } else {
        it->second.subscribed = *request > 0;
        // Unread events end with the subscription, so a later one starts with an empty queue.
        if (!it->second.subscribed) {
            it->second.events.clear();
        }
    }
    updateReadiness();
    fChanged.notify_all();
    return 0;
}

// A control's own scale is passed on as it is, so it must already hold the type and length words.
// Otherwise the length counts the two payload words only: -6400 to 0 gives the type, 8, 0xFFFFE700
// and 0, which is 16 bytes in all.
std::vector<uint32_t> AlsaControlEmulation::scaleWords(const Control& control) {
    if (!control.decibelScale.empty()) {
        return control.decibelScale;
    }
    // A DB_MINMAX item: type, length, minimum and maximum in 0.01 dB.
    return {SNDRV_CTL_TLVT_DB_MINMAX, 2 * sizeof(unsigned int),
            static_cast<uint32_t>(control.minimumCentiDecibels),
            static_cast<uint32_t>(control.maximumCentiDecibels)};
}

long AlsaControlEmulation::tlvRead(UMockdevIoctlData* arg, int& error) {
    std::lock_guard lock(fMutex);
    // umockdev resolves a block of the client's memory once per request, before the
    // request's numid and length can be read: the block is as large as the largest TLV,
    // and written only when the client's length says its buffer holds the one it names
    // (alsa-lib's holds 256 bytes and more).
    size_t largest = 0;
    for (const Control& control : fControls) {
        // If the longest scale has four words, this is 16, and 8 + 16 = 24 bytes are resolved.
        largest = std::max(largest, scaleWords(control).size() * sizeof(uint32_t));
    }
    ResolvedData data(arg, 0, sizeof(snd_ctl_tlv) + largest);
    auto* tlv = data.as<snd_ctl_tlv>();
    // as() vouches for the header alone, so the length of the whole block is checked separately.
    if (tlv == nullptr ||
        static_cast<size_t>(data.get()->data_len) < sizeof(snd_ctl_tlv) + largest) {
        error = EFAULT;
        return -1;
    }
    // A numid of 0 becomes -1 and is refused; unlike find, this request has no name to fall back
    // on.
    const int index = static_cast<int>(tlv->numid) - 1;
    if (index < 0 || static_cast<size_t>(index) >= fControls.size() ||
        fControls[static_cast<size_t>(index)].isSwitch) {
        // ENXIO marks a switch, which exists but has no scale; ENOENT marks a number with no
        // control.
        error = index < 0 || static_cast<size_t>(index) >= fControls.size() ? ENOENT : ENXIO;
        return -1;
    }
    const std::vector<uint32_t> words = scaleWords(fControls[static_cast<size_t>(index)]);
    const size_t bytes = words.size() * sizeof(uint32_t);
    // As the kernel does: a buffer too small for the whole TLV gets none of it.
    if (tlv->length < bytes) {
        error = ENOMEM;
        return -1;
    }
    std::memcpy(tlv->tlv, words.data(), bytes);
    return 0;
}

// Gives the control's index, or -1. A nonzero numid decides alone, whatever the name says: with
// three controls, 3 gives index 2 and 4 gives -1. The caller holds fMutex.
int AlsaControlEmulation::find(const void* idBytes) const {
    snd_ctl_elem_id id;
    std::memcpy(&id, idBytes, sizeof(id));
    if (id.numid != 0) {
        return id.numid <= fControls.size() ? static_cast<int>(id.numid) - 1 : -1;
    }
    for (size_t i = 0; i < fControls.size(); ++i) {
        const auto* name = reinterpret_cast<const char*>(id.name);
        // A name counts only on the mixer interface with index 0. strnlen bounds it, because a
        // client may fill the field without a closing zero.
        if (id.iface == SNDRV_CTL_ELEM_IFACE_MIXER && id.index == 0 &&
            fControls[i].name == std::string(name, strnlen(name, sizeof(id.name)))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// `index` must be below fControls.size(). The ID is built locally and copied as bytes, so the
// target needs no particular alignment; device, subdevice and index stay zero.
void AlsaControlEmulation::fillID(size_t index, void* idBytes) const {
    snd_ctl_elem_id id{};
    id.numid = static_cast<unsigned int>(index + 1);
    id.iface = SNDRV_CTL_ELEM_IFACE_MIXER;
    copyName(id.name, sizeof(id.name), fControls[index].name);
    std::memcpy(idBytes, &id, sizeof(id));
}

} // namespace TestSupport
