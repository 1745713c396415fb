#pragma once

// The ALSA control node of one sound card (/dev/snd/controlC<n>) as a test emulates it
// under umockdev: the SNDRV_CTL_IOCTL_* calls alsa-lib makes (protocol version, card
// information, element list, element information, element read and write, event
// subscription, the dB scale's TLV: a DB_MINMAX from the control's dB range, or any
// words the test gives) and read() and poll() of control events.
//
//     TestSupport::AlsaControlEmulation card(TestSupport::AlsaControlEmulation::veltoControls());
//     bed.attachIoctl("/dev/snd/controlC0", card.handler());
//     card.servePoll(bed.deviceDescriptor("/dev/snd/controlC0"));
//     ...
//     EXPECT_EQ(card.values("PCM Playback Volume"), (std::vector<long>{-256, -512}));
//     card.changeFromDevice("Mic Capture Volume", {1024});   // a knob turned on the device
//
// Handlers run on umockdev's worker thread; the test's calls may come from any thread.
// Reads are answered as the kernel answers a node opened with O_NONBLOCK: an event if
// one waits, else EAGAIN. umockdev makes the node a pseudo-terminal and diverts reads
// and ioctls to the handler, so poll() sees only the terminal: the emulation keeps one
// byte waiting on it while any subscribed client has an event (or the card has gone),
// and takes it away once none has, so that poll() says what the kernel's would. (Every
// client of the node shares that one terminal: a client without events of its own may
// see POLLIN and then read EAGAIN.)

#include <System/FileDescriptor.h>

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class AlsaControlEmulation {
public:
    struct Control {
        std::string name;
        bool isSwitch = false; // a boolean (a "Switch"), otherwise an integer volume
        long minimum = 0;
        long maximum = 1;
        int minimumCentiDecibels = 0; // the dB range (DB_MINMAX), volumes only
        int maximumCentiDecibels = 0;
        std::vector<long> values; // one per channel
        // The dB scale's TLV words (DecibelTlv.h); empty: DB_MINMAX of the range above.
        std::vector<uint32_t> decibelScale = {};
    };

    // The controls the USB audio driver makes for a Velto's feature units: a stereo
    // playback volume (-64…0 dB over 0…256, a 1/4 dB step), its switch, and a mono
    // capture volume (0…+48 dB over 0…192).
    static std::vector<Control> veltoControls();

    explicit AlsaControlEmulation(std::vector<Control> controls, int card = 0);
    ~AlsaControlEmulation();
    AlsaControlEmulation(const AlsaControlEmulation&) = delete;
    AlsaControlEmulation& operator=(const AlsaControlEmulation&) = delete;

    UMockdevIoctlBase* handler() const { return fHandler; }
    // The terminal's master side that umockdev made for the node
    // (UmockdevTestbed::deviceDescriptor), owned by umockdev; -1 for none. Until the next
    // call or disconnect().
    void servePoll(int terminal);

    std::vector<long> values(const std::string& name) const;
    // How many element writes reached the control (whether or not they changed it).
    size_t writeCount(const std::string& name) const;
    // Waits until `name` holds `expected`; false at the deadline.
    bool waitForValues(const std::string& name, const std::vector<long>& expected,
                       int timeoutMilliseconds) const;
    // Waits until `count` clients have subscribed to events at once.
    bool waitForSubscribers(size_t count, int timeoutMilliseconds) const;
    // A change made on the device itself: the value changes and every subscribed client
    // gets a value event.
    void changeFromDevice(const std::string& name, const std::vector<long>& values);
    // The card goes with its device: waiting reads end with ENODEV, as the kernel ends
    // them, and every later request fails so.
    void disconnect();
    // The card is made again (the device came back); its controls keep their values.
    void reconnect() {
        std::lock_guard lock(fMutex);
        fDisconnected = false;
    }
    // Event subscriptions fail (EINVAL), as for a card whose driver gives no events.
    void refuseEvents() {
        std::lock_guard lock(fMutex);
        fRefusesEvents = true;
    }
    // Requests the emulation did not know, as "0x…" request numbers (should stay empty).
    std::vector<unsigned long> unknownRequests() const;
    // Every ioctl and read the node has answered.
    size_t requestCount() const;

private:
    struct ClientState {
        bool subscribed = false;
        std::deque<unsigned int> events; // numids whose value changed
    };

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static gboolean onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    bool isDisconnected() const {
        std::lock_guard lock(fMutex);
        return fDisconnected;
    }
    long handleIoctl(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg,
                     int& error);
    long cardInfo(UMockdevIoctlData* arg, int& error);
    long elementList(UMockdevIoctlData* arg, int& error);
    long elementInfo(UMockdevIoctlData* arg, int& error);
    long elementRead(UMockdevIoctlData* arg, int& error);
    long elementWrite(UMockdevIoctlData* arg, int& error);
    long subscribe(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int& error);
    long tlvRead(UMockdevIoctlData* arg, int& error);
    static std::vector<uint32_t> scaleWords(const Control& control);
    // Resolves a request of type `Request`, finds the control its id names and runs
    // `body(request, index)` with the lock held; -1 with ENOENT for no such control, or
    // EFAULT for a request that cannot be read.
    template <typename Request, typename Body>
    long onNamedControl(UMockdevIoctlData* arg, int& error, Body body);
    // The index of the control an element id names (by numid, else by name), or -1.
    int find(const void* id) const;
    void fillID(size_t index, void* id) const;
    void notifyChange(size_t index);
    // Fills the client's read buffer with its waiting events; the bytes written.
    size_t deliver(ClientState& state, UMockdevIoctlData* buffer);
    // The byte on the terminal while something is there to read; with fMutex held.
    void updateReadiness();

    UMockdevIoctlBase* fHandler;
    int fCard;
    mutable std::mutex fMutex;
    mutable std::condition_variable fChanged;
    std::vector<Control> fControls;
    std::vector<size_t> fWrites;
    std::map<UMockdevIoctlClient*, ClientState> fClients;
    std::vector<unsigned long> fUnknown;
    size_t fRequests = 0;
    bool fDisconnected = false;
    bool fRefusesEvents = false;
    int fTerminal = -1;
    Platform::FileDescriptor fTerminalPeer; // to take the byte away again
    bool fReadable = false;
};

} // namespace TestSupport
