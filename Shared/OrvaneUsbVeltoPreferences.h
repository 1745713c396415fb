#pragma once

// The settings model: the one place where the device's settings record is changed. It
// keeps a working copy and a reference copy of the record, exchanges the record and
// single settings with the device through a user client the caller passes in, and
// loads and saves the record under named keys in the shared settings file.
//
// The daemon's object is read-only (it never writes the file and refuses bit-depth
// changes); the pane's object is writable.

#include "Shared/OrvaneShDrVeltoUsbPreferences.h"
#include "Shared/PreferenceData.h"

#include <Foundation/Foundation.h>

#include <cstdint>

class OrvaneUsbVeltoUserClient;

inline constexpr uint32_t kSampleRate48000Hz = 48000;

// The shared settings file's application identifier and the parts of its keys.
inline constexpr const char kPrefAppName[] = "com.orvane.usb.velto.driver";
inline constexpr const char kPrefBitDepth[] = "BitDepth";
inline constexpr const char kPrefInput[] = "Input Volume";
inline constexpr const char kPrefOutput[] = "Output";
inline constexpr const char kPrefVolumeLeft[] = "Volume Left";
inline constexpr const char kPrefVolumeRight[] = "Volume Right";
inline constexpr const char kPrefMute[] = "Mute";
inline constexpr const char kPrefLinked[] = "Linked";

// The six keys of the record, as a set.
enum : unsigned {
    kPrefKeyBitDepth = 1u << 0,
    kPrefKeyInput = 1u << 1,
    kPrefKeyOutputLeft = 1u << 2,
    kPrefKeyMute = 1u << 3,
    kPrefKeyLinked = 1u << 4,
    kPrefKeyOutputRight = 1u << 5,
    kPrefKeysAll = (1u << 6) - 1,
};

class OrvaneUsbVeltoPreferences : public OrvaneShDrVeltoUsbPreferences {
public:
    // A writable object.
    static Retained<OrvaneUsbVeltoPreferences> init();
    static Retained<OrvaneUsbVeltoPreferences> initWithReadOnlyFlag(bool readOnly);

    bool IsReadOnly() const { return fIsReadOnly; }

    // Whole record and single properties, through the user client.
    bool GetPreferences(OrvaneUsbVeltoUserClient* userClient);
    bool SetPreferences(OrvaneUsbVeltoUserClient* userClient);
    bool GetProperty(OrvaneUsbVeltoUserClient* userClient, int32_t property, uint32_t* value);
    bool SetProperty(OrvaneUsbVeltoUserClient* userClient, int32_t property, uint32_t value);

    // Single settings by channel (0 input, 1 output left, 2 output right). The setters
    // change the working copy and send the one property; a failed send is not reported.
    int GetVolume(int channel) const;
    void SetVolume(OrvaneUsbVeltoUserClient* userClient, int channel, int value);
    bool GetIsMute(int channel) const;
    void SetIsMute(OrvaneUsbVeltoUserClient* userClient, int channel, bool mute);
    bool GetIsLinked(int channel) const;
    void SetIsLinked(OrvaneUsbVeltoUserClient* userClient, int channel, bool linked);
    int GetBitDepth() const;
    // Reaches the device with the next SetPreferences.
    bool SetBitDepth(int code);
    uint32_t GetHighestSampleRate() const { return kSampleRate48000Hz; }

    // The hooks through which every path asks whether the record is acceptable.
    virtual bool ValidateAvailability() { return true; }
    virtual bool ValidateConfiguration() { return true; }
    // True when something needed fixing.
    virtual bool ValidateAndFixConfiguration() { return false; }
    bool SettingsHaveChanged() const;

    // True exactly when all six keys were read / written.
    bool LoadPreferences();
    bool SavePreferences();
    // For a writer beside others (the command-line control): the given keys written from
    // the working copy and every other key only where the file lacks it, all in one read
    // and rewrite under the file's lock, so that a change another writer saves meanwhile
    // is never undone and the file ends up whole. True when it was written.
    bool SavePreferenceKeysKeepingOthers(unsigned keys);
    // The keys (kPrefKey…) under which the shared file holds no number, read in one go;
    // kPrefKeysAll without a file. A file that lacks one loads as the defaults from that
    // key on.
    unsigned SavedFileMissingKeys() const;

    // The working and the reference copy, for callers that show or check them.
    const PreferenceData& GetPreferenceRecord() const { return fPref; }
    const PreferenceData& GetReferenceRecord() const { return fPrefCopy; }

protected:
    explicit OrvaneUsbVeltoPreferences(bool readOnly);
    ~OrvaneUsbVeltoPreferences() override = default;

private:
    PreferenceData fPref;
    PreferenceData fPrefCopy;
    const bool fIsReadOnly;
};
