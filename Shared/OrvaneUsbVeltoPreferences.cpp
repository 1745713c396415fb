#include "Shared/OrvaneUsbVeltoPreferences.h"

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <iterator>

namespace {

// A key as the file holds it: "%s" of the input part, "%s %s" of the output parts.
struct PreferenceKey {
    char text[64];
};

PreferenceKey InputKey() {
    PreferenceKey key;
    std::snprintf(key.text, sizeof(key.text), "%s", kPrefInput);
    return key;
}

PreferenceKey OutputKey(const char* part) {
    PreferenceKey key;
    std::snprintf(key.text, sizeof(key.text), "%s %s", kPrefOutput, part);
    return key;
}

CFRef<CFStringRef> MakeApplicationID() {
    return CFRef<CFStringRef>::adopt(
        CFStringCreateWithCString(kCFAllocatorDefault, kPrefAppName, kCFStringEncodingMacRoman));
}

bool IsChannel(int channel) {
    return static_cast<unsigned>(channel) <= kChannelOutputRight;
}

bool IsOutputChannel(int channel) {
    return channel == kChannelOutputLeft || channel == kChannelOutputRight;
}

// The device property that carries each channel's volume.
int32_t VolumeProperty(int channel) {
    switch (channel) {
    case kChannelInput:
        return kPropertyInputVolume;
    case kChannelOutputLeft:
        return kPropertyOutputLeftVolume;
    default:
        return kPropertyOutputRightVolume;
    }
}

} // namespace

Retained<OrvaneUsbVeltoPreferences> OrvaneUsbVeltoPreferences::init() {
    return initWithReadOnlyFlag(false);
}

Retained<OrvaneUsbVeltoPreferences> OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(bool readOnly) {
    return Retained<OrvaneUsbVeltoPreferences>::adopt(new OrvaneUsbVeltoPreferences(readOnly));
}

OrvaneUsbVeltoPreferences::OrvaneUsbVeltoPreferences(bool readOnly)
    : fPref(kPreferenceDataDefaults), fPrefCopy(kPreferenceDataDefaults), fIsReadOnly(readOnly) {}

bool OrvaneUsbVeltoPreferences::GetPreferences(OrvaneUsbVeltoUserClient* userClient) {
    PreferenceData setAside = fPref;
    IOReturn status =
        userClient != nullptr ? userClient->GetPreferenceData(&fPref) : kIOReturnBadArgument;
    if (!ValidateConfiguration() || !ValidateAvailability()) {
        fPref = setAside;
        return false;
    }
    if (status != kIOReturnSuccess) {
        return false;
    }
    fPrefCopy = fPref;
    return true;
}

bool OrvaneUsbVeltoPreferences::SetPreferences(OrvaneUsbVeltoUserClient* userClient) {
    IOReturn status =
        userClient != nullptr ? userClient->SetPreferenceData(&fPref) : kIOReturnBadArgument;
    SavePreferences();
    fPrefCopy = fPref;
    return status == kIOReturnSuccess;
}

bool OrvaneUsbVeltoPreferences::GetProperty(OrvaneUsbVeltoUserClient* userClient, int32_t property,
                                            uint32_t* value) {
    return userClient != nullptr &&
           userClient->GetProperty(static_cast<uint32_t>(property), value) == kIOReturnSuccess;
}

bool OrvaneUsbVeltoPreferences::SetProperty(OrvaneUsbVeltoUserClient* userClient, int32_t property,
                                            uint32_t value) {
    return userClient != nullptr &&
           userClient->SetProperty(static_cast<uint32_t>(property), value) == kIOReturnSuccess;
}

int OrvaneUsbVeltoPreferences::GetVolume(int channel) const {
    return IsChannel(channel) ? fPref.volume[channel] : 0;
}

void OrvaneUsbVeltoPreferences::SetVolume(OrvaneUsbVeltoUserClient* userClient, int channel,
                                          int value) {
    if (!IsChannel(channel)) {
        return;
    }
    fPref.volume[channel] = static_cast<int16_t>(value);
    // The level travels widened with its sign.
    int32_t level = fPref.volume[channel];
    SetProperty(userClient, VolumeProperty(channel), static_cast<uint32_t>(level));
}

bool OrvaneUsbVeltoPreferences::GetIsMute(int channel) const {
    return IsOutputChannel(channel) && fPref.isOutputMute != 0;
}

void OrvaneUsbVeltoPreferences::SetIsMute(OrvaneUsbVeltoUserClient* userClient, int channel,
                                          bool mute) {
    if (!IsOutputChannel(channel)) {
        return;
    }
    fPref.isOutputMute = mute ? 1 : 0;
    SetProperty(userClient, kPropertyOutputMute, fPref.isOutputMute);
}

bool OrvaneUsbVeltoPreferences::GetIsLinked(int channel) const {
    return IsOutputChannel(channel) && fPref.isOutputLinked != 0;
}

void OrvaneUsbVeltoPreferences::SetIsLinked(OrvaneUsbVeltoUserClient* userClient, int channel,
                                            bool linked) {
    if (!IsOutputChannel(channel)) {
        return;
    }
    fPref.isOutputLinked = linked ? 1 : 0;
    SetProperty(userClient, kPropertyOutputLink, fPref.isOutputLinked);
}

int OrvaneUsbVeltoPreferences::GetBitDepth() const {
    return fPref.bitDepth;
}

bool OrvaneUsbVeltoPreferences::SetBitDepth(int code) {
    if (fIsReadOnly) {
        return false;
    }
    uint8_t oldCode = fPref.bitDepth;
    fPref.bitDepth = static_cast<uint8_t>(code);
    if (ValidateConfiguration()) {
        return true;
    }
    fPref.bitDepth = oldCode;
    return false;
}

bool OrvaneUsbVeltoPreferences::SettingsHaveChanged() const {
    return fPref.isFixedOnLoad != 0 || fPref.volume[0] != fPrefCopy.volume[0] ||
           fPref.volume[1] != fPrefCopy.volume[1] || fPref.volume[2] != fPrefCopy.volume[2] ||
           fPref.isOutputMute != fPrefCopy.isOutputMute ||
           fPref.isOutputLinked != fPrefCopy.isOutputLinked || fPref.bitDepth != fPrefCopy.bitDepth;
}

bool OrvaneUsbVeltoPreferences::LoadPreferences() {
    bool result = false;
    if (CFRef<CFStringRef> applicationID = MakeApplicationID()) {
        CFStringRef app = applicationID.get();
        // The record is packed, so each field is loaded through a local of its own type,
        // which starts as the field's value so that a key that is absent leaves it alone.
        auto loadByte = [&](const char* key, uint8_t& field) {
            uint8_t value = field;
            bool loaded = LoadUInt8(app, key, &value);
            field = value;
            return loaded;
        };
        auto loadVolume = [&](const char* key, int channel) {
            uint16_t value = static_cast<uint16_t>(fPref.volume[channel]);
            bool loaded = LoadUInt16(app, key, &value);
            fPref.volume[channel] = static_cast<int16_t>(value);
            return loaded;
        };
        // A missing bit depth means there is no file yet: a writable object writes its
        // working copy first.
        result = loadByte(kPrefBitDepth, fPref.bitDepth);
        if (!result) {
            SavePreferences();
            result = loadByte(kPrefBitDepth, fPref.bitDepth);
        }
        result = result && loadVolume(InputKey().text, kChannelInput);
        result = result && loadVolume(OutputKey(kPrefVolumeLeft).text, kChannelOutputLeft);
        result = result && loadByte(OutputKey(kPrefMute).text, fPref.isOutputMute);
        result = result && loadByte(OutputKey(kPrefLinked).text, fPref.isOutputLinked);
        result = result && loadVolume(OutputKey(kPrefVolumeRight).text, kChannelOutputRight);
    }
    bool fixed = ValidateAndFixConfiguration();
    fPref.isFixedOnLoad = (fixed || !result) ? 1 : 0;
    fPrefCopy = fPref;
    return result;
}

bool OrvaneUsbVeltoPreferences::SavePreferences() {
    return SavePreferenceKeys(kPrefKeysAll);
}

bool OrvaneUsbVeltoPreferences::SavePreferenceKeys(unsigned keys) {
    if (fIsReadOnly || !ValidateConfiguration()) {
        return false;
    }
    CFRef<CFStringRef> applicationID = MakeApplicationID();
    if (!applicationID) {
        return false;
    }
    CFStringRef app = applicationID.get();
    auto saveByte = [&](unsigned key, const char* name, uint8_t value) {
        return (keys & key) == 0 || SaveUInt8(app, name, value);
    };
    auto saveVolume = [&](unsigned key, const char* name, int channel) {
        return (keys & key) == 0 ||
               SaveUInt16(app, name, static_cast<uint16_t>(fPref.volume[channel]));
    };
    // Each key rewrites the whole file; a failure leaves the keys before it written.
    bool result = saveByte(kPrefKeyBitDepth, kPrefBitDepth, fPref.bitDepth);
    result = result && saveVolume(kPrefKeyInput, InputKey().text, kChannelInput);
    result = result &&
             saveVolume(kPrefKeyOutputLeft, OutputKey(kPrefVolumeLeft).text, kChannelOutputLeft);
    result = result && saveByte(kPrefKeyMute, OutputKey(kPrefMute).text, fPref.isOutputMute);
    result = result && saveByte(kPrefKeyLinked, OutputKey(kPrefLinked).text, fPref.isOutputLinked);
    result = result &&
             saveVolume(kPrefKeyOutputRight, OutputKey(kPrefVolumeRight).text, kChannelOutputRight);
    // Only a save of the whole record makes the file whole again.
    if (result && keys == kPrefKeysAll) {
        fPref.isFixedOnLoad = 0;
    }
    return result;
}

bool OrvaneUsbVeltoPreferences::SavedFileHoldsEveryKey() const {
    CFRef<CFStringRef> applicationID = MakeApplicationID();
    if (!applicationID) {
        return false;
    }
    CFRef<CFMutableDictionaryRef> saved = CFRef<CFMutableDictionaryRef>::adopt(
        CFPreferences_CopySharedPrefsDictionary(applicationID.get()));
    if (!saved) {
        return false;
    }
    const PreferenceKey keys[] = {{},
                                  InputKey(),
                                  OutputKey(kPrefVolumeLeft),
                                  OutputKey(kPrefMute),
                                  OutputKey(kPrefLinked),
                                  OutputKey(kPrefVolumeRight)};
    for (size_t i = 0; i < std::size(keys); ++i) {
        const char* name = i == 0 ? kPrefBitDepth : keys[i].text;
        CFRef<CFStringRef> key = CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingMacRoman));
        CFTypeRef value = key ? CFDictionaryGetValue(saved.get(), key.get()) : nullptr;
        if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
            return false;
        }
    }
    return true;
}
