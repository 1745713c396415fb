#include "VeltoControl/VeltoControl.h"

#include "Shared/OrvaneDriverInterface.h"

#include <IOKit/IOKitLib.h>
#include <Mach/mach.h>

namespace {

unsigned VolumeKey(int channel) {
    switch (channel) {
    case kChannelInput:
        return kPrefKeyInput;
    case kChannelOutputLeft:
        return kPrefKeyOutputLeft;
    default:
        return kPrefKeyOutputRight;
    }
}

int Partner(int channel) {
    return channel == kChannelOutputLeft ? kChannelOutputRight : kChannelOutputLeft;
}

// The bit-depth code behind a resolution: the pane's matrix has 16-bit in row 0 (code 0)
// and 24-bit in row 1 (code 1).
int BitDepthCode(int bits) {
    return bits == 24 ? 1 : 0;
}

} // namespace

VeltoControl::VeltoControl(bool writable)
    : fPreferences(OrvaneUsbVeltoPreferences::initWithReadOnlyFlag(!writable)),
      fUserClient(OrvaneUsbVeltoUserClient::initWithPreferences(fPreferences.get())) {}

VeltoControl::~VeltoControl() {
    Disconnect();
}

VeltoControl::Reach VeltoControl::Connect() {
    mach_port_t masterPort = MACH_PORT_NULL;
    if (IOMasterPort(MACH_PORT_NULL, &masterPort) != KERN_SUCCESS) {
        fReach = Reach::NoServer;
        return fReach;
    }
    mach_port_deallocate(mach_task_self(), masterPort);
    const IOReturn status = fUserClient->ConnectWithoutPause(kOrvaneUserClientClassName);
    if (status == kIOReturnSuccess) {
        fReach = Reach::Connected;
    } else {
        Classify(status);
    }
    return fReach;
}

void VeltoControl::Disconnect() {
    if (fUserClient->IsConnected()) {
        fUserClient->Disconnect();
    }
    if (fReach == Reach::Connected) {
        fReach = Reach::NoDevice;
    }
}

bool VeltoControl::IsRefusal(IOReturn status) const {
    return status == kIOReturnNotPermitted || status == kIOReturnNotPrivileged;
}

void VeltoControl::Classify(IOReturn status) {
    if (fUserClient->IsConnected()) {
        fUserClient->Disconnect();
    }
    if (IsRefusal(status)) {
        fReach = Reach::Refused;
    } else {
        // No service, a service that went between the lookup and the open, or a server
        // that went: in each there is no Velto to talk to.
        fReach = Reach::NoDevice;
    }
}

bool VeltoControl::ReadDevice() {
    if (fReach != Reach::Connected) {
        return false;
    }
    if (fPreferences->GetPreferences(fUserClient.get())) {
        return true;
    }
    // The model keeps no status: the liveness message tells a refusal from a departure.
    const IOReturn status = fUserClient->SendMessage(kOrvaneMessageIsAttached);
    Classify(status == kIOReturnSuccess ? kIOReturnNoDevice : status);
    return false;
}

bool VeltoControl::LoadSaved() {
    if (fPreferences->IsReadOnly()) {
        return fPreferences->LoadPreferences();
    }
    // Without a bit depth a writable load would write all six defaults first, over a
    // change another writer saves meanwhile. It would load nothing else either: the
    // defaults the model starts with are what it would give.
    const unsigned missing = fPreferences->SavedFileMissingKeys();
    if ((missing & kPrefKeyBitDepth) == 0) {
        fPreferences->LoadPreferences();
    }
    return missing == 0;
}

bool VeltoControl::StillAttached() {
    if (fReach != Reach::Connected) {
        return false;
    }
    const IOReturn status = fUserClient->SendMessage(kOrvaneMessageIsAttached);
    if (status != kIOReturnSuccess) {
        Classify(status);
        return false;
    }
    return true;
}

std::optional<uint32_t> VeltoControl::Firmware() {
    uint32_t value = 0;
    if (fReach != Reach::Connected ||
        fUserClient->GetProperty(kPropertyFirmwareVersion, &value) != kIOReturnSuccess) {
        return std::nullopt;
    }
    return value;
}

void VeltoControl::Apply(const SettingChange& change) {
    switch (change.key) {
    case SettingKey::OutputLeft:
        SetVolume(kChannelOutputLeft, change.value);
        break;
    case SettingKey::OutputRight:
        SetVolume(kChannelOutputRight, change.value);
        break;
    case SettingKey::Output:
        // Linked, the left alone moves both, as the pane's slider does.
        SetVolume(kChannelOutputLeft, change.value);
        if (!fPreferences->GetIsLinked(kChannelOutputLeft)) {
            SetVolume(kChannelOutputRight, change.value);
        }
        break;
    case SettingKey::Input:
        SetVolume(kChannelInput, change.value);
        break;
    case SettingKey::Mute:
        SetMute(change.value);
        break;
    case SettingKey::Link:
        SetLinked(change.value != 0);
        break;
    case SettingKey::Resolution:
        SetResolution(change.value);
        break;
    }
}

void VeltoControl::SetVolume(int channel, int level) {
    StoreVolume(channel, level);
    // Link couples the two outputs only; the input is never coupled.
    if (channel != kChannelInput && fPreferences->GetIsLinked(channel)) {
        StoreVolume(Partner(channel), level);
    }
}

void VeltoControl::SetLinked(bool linked) {
    fPreferences->SetIsLinked(nullptr, kChannelOutputLeft, linked);
    Send(kPropertyOutputLink, linked ? 1 : 0);
    fTouchedKeys |= kPrefKeyLinked;
    const int left = fPreferences->GetVolume(kChannelOutputLeft);
    const int right = fPreferences->GetVolume(kChannelOutputRight);
    if (linked && left != right) {
        // Linking never makes an output louder: the louder side comes down to the other.
        StoreVolume(right > left ? kChannelOutputRight : kChannelOutputLeft,
                    right > left ? left : right);
    }
}

void VeltoControl::SetMute(int value) {
    const bool mute =
        value == SettingChange::kToggle ? !fPreferences->GetIsMute(kChannelOutputLeft) : value != 0;
    fPreferences->SetIsMute(nullptr, kChannelOutputLeft, mute);
    Send(kPropertyOutputMute, mute ? 1 : 0);
    fTouchedKeys |= kPrefKeyMute;
}

// The model's setters with the property written here rather than by the model: the same
// write, whose status the model would not keep.
void VeltoControl::StoreVolume(int channel, int level) {
    fPreferences->SetVolume(nullptr, channel, level);
    // The level travels widened with its sign.
    const int32_t stored = fPreferences->GetVolume(channel);
    Send(static_cast<uint32_t>(VolumePropertyOfChannel(channel)), static_cast<uint32_t>(stored));
    fTouchedKeys |= VolumeKey(channel);
}

void VeltoControl::Send(uint32_t property, uint32_t value) {
    if (fReach == Reach::Connected) {
        NoteWrite(fUserClient->SetProperty(property, value));
    }
}

void VeltoControl::NoteWrite(IOReturn status) {
    if (status != kIOReturnSuccess && fWriteFailure == kIOReturnSuccess) {
        fWriteFailure = status;
    }
}

void VeltoControl::SetResolution(int bits) {
    fTouchedKeys |= kPrefKeyBitDepth;
    const int code = BitDepthCode(bits);
    // The pane sends nothing for the choice already made.
    if (code == fPreferences->GetBitDepth() || !fPreferences->SetBitDepth(code)) {
        return;
    }
    // The bit depth has no property of its own: it reaches the device in the whole record.
    if (fReach == Reach::Connected) {
        PreferenceData record = Record();
        NoteWrite(fUserClient->SetPreferenceData(&record));
    }
}

bool VeltoControl::SaveChanges() {
    // A file that lacks a key loads as the defaults from there on, by the daemon too: the
    // keys it lacks are filled in from the working copy, in the same rewrite.
    return fTouchedKeys == 0 || fPreferences->SavePreferenceKeysKeepingOthers(fTouchedKeys);
}

bool VeltoControl::Restore() {
    if (fReach != Reach::Connected) {
        return false;
    }
    if (fPreferences->SetPreferences(fUserClient.get())) {
        return true;
    }
    // Still attached: the record was refused as such, and the connection stays.
    if (const IOReturn status = fUserClient->SendMessage(kOrvaneMessageIsAttached);
        status != kIOReturnSuccess) {
        Classify(status);
    }
    return false;
}
