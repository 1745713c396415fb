/*
 * Keeps the device's settings in two copies, fPref for the current values and fPrefCopy for the
 * state they are compared with. The channel setters change fPref and send one property at once,
 * while a bit depth waits for SetPreferences, which sends the whole record, saves it and then
 * refreshes the reference copy. LoadPreferences fills fPref from the shared file, and
 * GetPreferences fills it from the driver. The validation hooks are asked before a record from the
 * driver is kept, a bit depth is accepted or the file is written.
 */
#include "Shared/OrvaneUsbVeltoPreferences.h"

#include "Shared/CFPreferencesShared/CFPreferences_SharedAppValue.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <CoreFoundation/CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>

namespace {

// A key as the file holds it: "%s" of the input part, "%s %s" of the output parts.
struct PreferenceKey {
    // The longest key, "Output Volume Right", takes 19 characters and a terminator. snprintf would
    // cut a key that did not fit, and the cut name would then be used for loading and saving
    // alike.
    char text[64];
};

PreferenceKey InputKey() {
    PreferenceKey key;
    std::snprintf(key.text, sizeof(key.text), "%s", kPrefInput);
    return key;
}

// The key is returned by value, so `.text` of the result is good only until the end of the full
// expression. That is long enough for a load or save call that takes it directly, but the pointer
// must not be stored. With "Mute" the result is "Output Mute".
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
    // The cast lets one comparison reject both ends: -1 becomes 4294967295, which is above the
    // last channel, 2. The volume accessors rely on this before they index the array.
    return static_cast<unsigned>(channel) <= kChannelOutputRight;
}

bool IsOutputChannel(int channel) {
    return channel == kChannelOutputLeft || channel == kChannelOutputRight;
}

} // namespace

Retained<OrvaneUsbVeltoPreferences> OrvaneUsbVeltoPreferences::init() {
    return initWithReadOnlyFlag(false);
}

Retained<OrvaneUsbVeltoPreferences> OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(bool readOnly) {
    return Retained<OrvaneUsbVeltoPreferences>::adopt(new OrvaneUsbVeltoPreferences(readOnly));
}

// Both copies start from the same defaults, so the getters have values before anything is loaded.
OrvaneUsbVeltoPreferences::OrvaneUsbVeltoPreferences(bool readOnly)
    : fPref(kPreferenceDataDefaults), fPrefCopy(kPreferenceDataDefaults), fIsReadOnly(readOnly) {}

bool OrvaneUsbVeltoPreferences::GetPreferences(OrvaneUsbVeltoUserClient* userClient) {
    // The driver call writes straight into the working copy, which is also what the hooks examine.
    // The old record is therefore set aside and put back if either hook refuses the new one.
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
    // The reference copy moves only after the record was accepted and the call succeeded, so
    // SettingsHaveChanged then compares against what the driver returned.
    fPrefCopy = fPref;
    return true;
}

bool OrvaneUsbVeltoPreferences::SetPreferences(OrvaneUsbVeltoUserClient* userClient) {
    // The returned status covers the driver call alone; the outcome of the save is not part of it.
    // A read-only object sends the record too, but its save writes nothing.
    IOReturn status =
        userClient != nullptr ? userClient->SetPreferenceData(&fPref) : kIOReturnBadArgument;
    SavePreferences();
    // Copied after the save, because a complete save clears isFixedOnLoad in the working copy and
    // the reference copy should hold the same record.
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
    // The working copy has already changed, and it stays changed if the client is null or the call
    // fails. A level of -20 is held as 0xFFEC and sent as 0xFFFFFFEC, so the sign survives in 32
    // bits.
    SetProperty(userClient, VolumePropertyOfChannel(channel), static_cast<uint32_t>(level));
}

bool OrvaneUsbVeltoPreferences::GetIsMute(int channel) const {
    // One flag serves both outputs, so muting the left channel also makes the right one read as
    // muted. The input has no such flag and reads as false.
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
    // As with mute, either output channel sets the one shared flag, stored as exactly 0 or 1 so
    // that the field comparison in SettingsHaveChanged works.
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
    // ValidateConfiguration takes no argument and judges the working copy, so the new code has to
    // be stored before it can be checked. A refusal puts the old code back.
    fPref.bitDepth = static_cast<uint8_t>(code);
    if (ValidateConfiguration()) {
        return true;
    }
    fPref.bitDepth = oldCode;
    return false;
}

bool OrvaneUsbVeltoPreferences::SettingsHaveChanged() const {
    // isFixedOnLoad counts as a change by itself, even when all other fields match: it marks a
    // record that was repaired or not fully loaded, which the file does not yet hold.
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
            // The file helpers work on unsigned 16-bit values, so the level's bits are carried
            // over unchanged: -20 passes through as 65516 and the cast back restores -20.
            uint16_t value = static_cast<uint16_t>(fPref.volume[channel]);
            bool loaded = LoadUInt16(app, key, &value);
            fPref.volume[channel] = static_cast<int16_t>(value);
            return loaded;
        };
        // A missing bit depth means there is no file yet: a writable object writes its
        // working copy first.
        result = loadByte(kPrefBitDepth, fPref.bitDepth);
        // A read-only object's save returns false without writing, so its second attempt finds the
        // key only if another writer has added it in the meantime.
        if (!result) {
            SavePreferences();
            result = loadByte(kPrefBitDepth, fPref.bitDepth);
        }
        // Each && stops the chain at the first key that fails, and the later fields keep their
        // earlier values. If "Output Mute" is missing, the bit depth, input and left levels are
        // loaded, but linked and the right level are not even looked up.
        result = result && loadVolume(InputKey().text, kChannelInput);
        result = result && loadVolume(OutputKey(kPrefVolumeLeft).text, kChannelOutputLeft);
        result = result && loadByte(OutputKey(kPrefMute).text, fPref.isOutputMute);
        result = result && loadByte(OutputKey(kPrefLinked).text, fPref.isOutputLinked);
        result = result && loadVolume(OutputKey(kPrefVolumeRight).text, kChannelOutputRight);
    }
    // This runs after a failed load too, since the record may then mix loaded and earlier values.
    // Either a repair or an incomplete load sets the flag, which a later complete save clears.
    bool fixed = ValidateAndFixConfiguration();
    fPref.isFixedOnLoad = (fixed || !result) ? 1 : 0;
    // Taken after the flag is set, so the two copies are identical. SettingsHaveChanged can still
    // return true here, because it tests the flag in the working copy alone.
    fPrefCopy = fPref;
    return result;
}

bool OrvaneUsbVeltoPreferences::SavePreferences() {
    if (fIsReadOnly || !ValidateConfiguration()) {
        return false;
    }
    CFRef<CFStringRef> applicationID = MakeApplicationID();
    if (!applicationID) {
        return false;
    }
    CFStringRef app = applicationID.get();
    auto saveVolume = [&](const char* key, int channel) {
        return SaveUInt16(app, key, static_cast<uint16_t>(fPref.volume[channel]));
    };
    // Each key rewrites the whole file; a failure leaves the keys before it written.
    bool result = SaveUInt8(app, kPrefBitDepth, fPref.bitDepth);
    result = result && saveVolume(InputKey().text, kChannelInput);
    result = result && saveVolume(OutputKey(kPrefVolumeLeft).text, kChannelOutputLeft);
    result = result && SaveUInt8(app, OutputKey(kPrefMute).text, fPref.isOutputMute);
    result = result && SaveUInt8(app, OutputKey(kPrefLinked).text, fPref.isOutputLinked);
    result = result && saveVolume(OutputKey(kPrefVolumeRight).text, kChannelOutputRight);
    if (result) {
        // Reached only when all six writes succeeded. After a partial save a flag that was set
        // stays set, and the settings still count as changed.
        fPref.isFixedOnLoad = 0;
    }
    return result;
}

bool OrvaneUsbVeltoPreferences::SavePreferenceKeysKeepingOthers(unsigned keys) {
    if (IsReadOnly() || !ValidateConfiguration()) {
        return false;
    }
    // Two dictionaries are built from the working copy: `values` for the keys that must be written
    // and `others` for those used only to fill gaps. Neither record copy changes here, and
    // isFixedOnLoad keeps its value even after a successful write.
    CFRef<CFStringRef> applicationID = MakeApplicationID();
    auto values = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto others = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!applicationID || !values || !others) {
        return false;
    }
    // Numbers of the widths the typed keys store: signed bytes and signed 16-bit levels.
    bool made = true;
    auto put = [&](unsigned key, const char* name, CFNumberType type, const void* number) {
        auto string = CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingMacRoman));
        auto value = CFRef<CFNumberRef>::adopt(CFNumberCreate(kCFAllocatorDefault, type, number));
        made = made && string && value;
        if (string && value) {
            // Each of the six keys lands in exactly one dictionary. With `keys` equal to
            // kPrefKeyMute, "Output Mute" goes into `values` and the other five into `others`;
            // with 0, all six go into `others`. The dictionary retains both objects, so the local
            // references can end here.
            CFDictionarySetValue((keys & key) != 0 ? values.get() : others.get(), string.get(),
                                 value.get());
        }
    };
    auto putByte = [&](unsigned key, const char* name, uint8_t field) {
        const int8_t number = static_cast<int8_t>(field);
        put(key, name, kCFNumberSInt8Type, &number);
    };
    auto putVolume = [&](unsigned key, const char* name, int channel) {
        const int16_t number = fPref.volume[channel];
        put(key, name, kCFNumberSInt16Type, &number);
    };
    putByte(kPrefKeyBitDepth, kPrefBitDepth, fPref.bitDepth);
    putVolume(kPrefKeyInput, InputKey().text, kChannelInput);
    putVolume(kPrefKeyOutputLeft, OutputKey(kPrefVolumeLeft).text, kChannelOutputLeft);
    putByte(kPrefKeyMute, OutputKey(kPrefMute).text, fPref.isOutputMute);
    putByte(kPrefKeyLinked, OutputKey(kPrefLinked).text, fPref.isOutputLinked);
    putVolume(kPrefKeyOutputRight, OutputKey(kPrefVolumeRight).text, kChannelOutputRight);
    // If a single string or number could not be created, nothing is merged, so the file is never
    // rewritten from an incomplete set.
    return made &&
           CFPreferences_MergeSharedAppValues(values.get(), others.get(), applicationID.get());
}

unsigned OrvaneUsbVeltoPreferences::SavedFileMissingKeys() const {
    CFRef<CFStringRef> applicationID = MakeApplicationID();
    CFRef<CFMutableDictionaryRef> saved;
    if (applicationID) {
        saved = CFRef<CFMutableDictionaryRef>::adopt(
            CFPreferences_CopySharedPrefsDictionary(applicationID.get()));
    }
    // Failing to make the identifier ends here as well, so the caller sees the same answer as for
    // an absent file.
    if (!saved) {
        return kPrefKeysAll;
    }
    const struct {
        unsigned key;
        PreferenceKey name;
    } keys[] = {
        {kPrefKeyBitDepth, {}},
        {kPrefKeyInput, InputKey()},
        {kPrefKeyOutputLeft, OutputKey(kPrefVolumeLeft)},
        {kPrefKeyMute, OutputKey(kPrefMute)},
        {kPrefKeyLinked, OutputKey(kPrefLinked)},
        {kPrefKeyOutputRight, OutputKey(kPrefVolumeRight)},
    };
    // Gathers one bit per key. A file with numbers only under "BitDepth" and "Input Volume" gives
    // 4 + 8 + 16 + 32 = 60.
    unsigned missing = 0;
    for (const auto& [key, name] : keys) {
        // The bit depth's entry in the table has an empty name, so its key is taken from
        // kPrefBitDepth directly.
        CFRef<CFStringRef> string = CFRef<CFStringRef>::adopt(CFStringCreateWithCString(
            kCFAllocatorDefault, key == kPrefKeyBitDepth ? kPrefBitDepth : name.text,
            kCFStringEncodingMacRoman));
        CFTypeRef value = string ? CFDictionaryGetValue(saved.get(), string.get()) : nullptr;
        // A value of another type, such as a string, counts as missing. So does a key whose name
        // string could not be created, which errs towards reporting a gap.
        if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
            missing |= key;
        }
    }
    return missing;
}
