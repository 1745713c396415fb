#pragma once

// The Velto's driver on a Linux machine: the driver's external methods served over the
// card's ALSA controls (VeltoMixer) for what the card has controls for, and over the
// settings record this driver keeps for the rest (output link, bit depth, the
// fixed-on-load flag, and any volume or mute the card lacks). Every client's
// connection reaches this one object, so the daemon and every pane see one device.
//
// Reads are served from the kept record: the card is read again only when one of its
// events names a control in use, after a write (to take what the control clamped), and
// on every read while the card gives no events (its reader did not start, or ended).

#include "AlsaEventReader.h"
#include "SettingsRecord.h"
#include "VeltoDriver.h"
#include "VeltoMixer.h"

#include <IOKit/protocol/ServerProtocol.h>
#include <System/ErrorOr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace IOKitServer {

class HostVeltoDriver final : private VeltoDriver {
public:
    // A property changed on the device side: the data-queue entry to post (code 2, then
    // the property id and the value, three 32-bit words).
    using Entry = std::vector<uint8_t>;

    // Opens the card's mixer and starts reading its events on `loop`; `changed` runs on
    // the loop's thread when events came (take them with takeDeviceChanges()). An error
    // when the card's mixer cannot be opened.
    static Platform::ErrorOr<std::unique_ptr<HostVeltoDriver>>
    open(int card, uint16_t bcdDevice, EventLoop& loop, std::function<void()> changed);

    // One external method, in one of the driver interface's shapes; an IOReturn. The
    // methods' parts below speak IOReturn too: they make the method's reply.
    int32_t call(const MethodCall& shape, const std::vector<uint64_t>& scalars,
                 const std::vector<uint8_t>& structure, std::vector<uint64_t>& scalarsOut,
                 std::vector<uint8_t>& structureOut);

    // The entries for the changes the card's events show since the last call.
    std::vector<Entry> takeDeviceChanges();

    const SettingsRecord& record() const { return fRecord; }
    const VeltoMixer& mixer() const { return *fMixer; }

private:
    HostVeltoDriver(std::unique_ptr<VeltoMixer> mixer, uint16_t bcdDevice);
    uint64_t firmwareVersion() const override;
    int32_t setProperty(uint32_t id, uint32_t value) override;
    int32_t readRecord(SettingsRecord& record) override;
    int32_t setRecord(const uint8_t* bytes) override;
    // The record as the card is now: read again unless events keep it so.
    int32_t refresh();
    // After a write the device took: what the controls show (a clamped level, …).
    void refreshAfterWrite();
    bool hasEvents() const { return fEvents && fEvents->isReading(); }

    std::unique_ptr<VeltoMixer> fMixer;
    std::unique_ptr<AlsaEventReader> fEvents;
    uint16_t fBcdDevice;
    SettingsRecord fRecord;
    // The record shows the card as its last read did and events keep it so.
    bool fFresh = false;
};

} // namespace IOKitServer
