#pragma once

// One more pane, without a window: the settings model and the Velto's user client the
// pane is made of, driven by a command line instead of controls. A change is what the
// pane's control does with it (the same single property writes, the link rule, the whole
// record after a resolution change), and the keys it changed are saved to the shared
// settings file, each under the file's lock.
//
// Unlike the pane it connects without the pane's settle pause and leaves the keys it did
// not change as the file holds them, so that a pane or another veltoctl saving at the same
// time keeps its change.

#include "VeltoControl/ControlRequest.h"

#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"
#include "Shared/PreferenceData.h"

#include <IOKit/IOReturn.h>

#include <cstdint>
#include <optional>

class VeltoControl {
public:
    enum class Reach {
        NoServer, // no I/O Kit server answers: the file is all there is
        NoDevice, // the server answers, no Velto is attached
        Refused,  // a Velto is there, the server refused this user
        Connected,
    };

    // A writable control saves what it changes (set); a read-only one only reads the file
    // (status, restore, watch), as the daemon's model does.
    explicit VeltoControl(bool writable);
    ~VeltoControl();
    VeltoControl(const VeltoControl&) = delete;
    VeltoControl& operator=(const VeltoControl&) = delete;

    // Connects to the first Velto; does not read anything from it.
    Reach Connect();
    // Drops the connection, as after a failed liveness check.
    void Disconnect();
    Reach reach() const { return fReach; }
    bool IsRefusal(IOReturn status) const;

    // The device's record becomes the working copy. False (and the reach updated) when the
    // device did not answer.
    bool ReadDevice();
    // The saved settings become the working copy; false when the file is missing or lacks
    // a key (the defaults stand in for what is missing). A writable control fills in the
    // missing keys when it saves.
    bool LoadSaved();
    // The liveness message the pane sends every 3 seconds; false (and disconnected) when
    // the Velto has gone.
    bool StillAttached();
    // The firmware version (USB BCD form) as the driver reports it; nothing when unknown.
    std::optional<uint32_t> Firmware();

    const PreferenceData& Record() const { return fPreferences->GetPreferenceRecord(); }

    // One change, as the pane's control makes it.
    void Apply(const SettingChange& change);
    // The file's keys (kPrefKey…) the changes touched.
    unsigned TouchedKeys() const { return fTouchedKeys; }
    // The first write to the device that failed since connecting, or success.
    IOReturn WriteFailure() const { return fWriteFailure; }
    // Writes the keys the changes touched; true when they were all written.
    bool SaveChanges();
    // The saved settings into the Velto as one record, as the daemon does on arrival.
    bool Restore();

private:
    void SetVolume(int channel, int level);
    void SetLinked(bool linked);
    void SetMute(int value);
    void SetResolution(int bits);
    void StoreVolume(int channel, int level);
    void Send(uint32_t property, uint32_t value);
    void NoteWrite(IOReturn status);
    // After a failed call: the Velto went, or the server refused.
    void Classify(IOReturn status);

    Retained<OrvaneUsbVeltoPreferences> fPreferences;
    Retained<OrvaneUsbVeltoUserClient> fUserClient;
    Reach fReach = Reach::NoServer;
    IOReturn fWriteFailure = kIOReturnSuccess;
    unsigned fTouchedKeys = 0;
};
