// The pane's controls: the three volume sliders and the link and mute check boxes, how
// they are set from the settings, what they do when the user moves them, and the
// 0.1-second poll that makes them follow changes made on the device itself.

#include "PreferencePane/VeltoPref.h"

#include "Shared/PreferenceData.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A slider shows a volume level divided by 64.
constexpr float kLevelToPosition = 0.015625f;
constexpr double kPositionToLevel = 64.0;

// A position as a level, truncated toward zero. Positions come from the widget and from
// whatever 32-bit word the device reports, so one beyond the range of int saturates
// instead of being converted into undefined behaviour.
int32_t LevelOf(double scaledPosition) {
    if (std::isnan(scaledPosition)) {
        return 0;
    }
    if (scaledPosition >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::max();
    }
    if (scaledPosition <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(scaledPosition);
}

// A control the interface file left unconnected answers as nil would: zero.
double ScaledPosition(NSSlider* slider) {
    return slider != nullptr ? slider->floatValue() * kPositionToLevel : 0.0;
}

void SetCheckBox(NSButton* checkBox, bool on) {
    if (checkBox != nullptr) {
        checkBox->setState(on ? NSOnState : NSOffState);
    }
}

} // namespace

void VeltoPref::SetControlsInitialSelectionStates() {
    SetCheckBox(fOutputLink, fPreferences->GetIsLinked(kChannelOutputLeft));
    SetCheckBox(fOutputMute, fPreferences->GetIsMute(kChannelOutputLeft));
    for (int channel : {kChannelInput, kChannelOutputLeft, kChannelOutputRight}) {
        SetSliderValue(channel, fPreferences->GetVolume(channel));
    }
    if (fBitDepthMatrix != nullptr) {
        fBitDepthMatrix->selectCellAtRow_column(fPreferences->GetBitDepth() != 0 ? 1 : 0, 0);
    }
}

NSSlider* VeltoPref::GetSliderObject(int channel) {
    switch (channel) {
    case kChannelInput:
        return fInput;
    case kChannelOutputLeft:
        return fOutputLeft;
    case kChannelOutputRight:
        return fOutputRight;
    default:
        return nullptr;
    }
}

void VeltoPref::SetSliderValue(int channel, int level) {
    if (NSSlider* slider = GetSliderObject(channel)) {
        slider->setFloatValue(static_cast<float>(level) * kLevelToPosition);
        slider->setNeedsDisplay(true);
    }
}

void VeltoPref::SliderChanged(NSSlider* slider) {
    if (slider == nullptr) {
        return;
    }
    const int channel = static_cast<int>(slider->selectedTag());
    const int level = LevelOf(slider->floatValue() * kPositionToLevel);
    // The slider snaps to the level's own position.
    SetSliderValue(channel, level);
    fPreferences->SetVolume(fUserClient.get(), channel, level);
    // Link couples the two outputs only; the input is never coupled.
    if ((channel == kChannelOutputLeft || channel == kChannelOutputRight) &&
        fPreferences->GetIsLinked(channel)) {
        const int partner =
            channel == kChannelOutputLeft ? kChannelOutputRight : kChannelOutputLeft;
        fPreferences->SetVolume(fUserClient.get(), partner, level);
        SetSliderValue(partner, level);
    }
    fPreferences->SavePreferences();
}

void VeltoPref::LinkChanged(NSButton* checkBox) {
    const bool linked = checkBox != nullptr && checkBox->state() != NSOffState;
    fPreferences->SetIsLinked(fUserClient.get(), kChannelOutputLeft, linked);
    if (linked) {
        // Linking never makes an output louder: the louder side comes down to the other.
        const double left = ScaledPosition(fOutputLeft);
        const double right = ScaledPosition(fOutputRight);
        if (left != right) {
            const int channel = right > left ? kChannelOutputRight : kChannelOutputLeft;
            const int level = LevelOf(right > left ? left : right);
            fPreferences->SetVolume(fUserClient.get(), channel, level);
            SetSliderValue(channel, level);
        }
    }
    fPreferences->SavePreferences();
}

void VeltoPref::MuteChanged(NSButton* checkBox) {
    const bool mute = checkBox != nullptr && checkBox->state() != NSOffState;
    fPreferences->SetIsMute(fUserClient.get(), kChannelOutputLeft, mute);
    fPreferences->SavePreferences();
}

void VeltoPref::TimerUpdateControls() {
    TimerUpdateMuteControl(kPropertyOutputMute, kChannelOutputLeft, fOutputMute);
    TimerUpdateLinkControl(kPropertyOutputLink, kChannelOutputLeft, fOutputLink);
    TimerUpdateVolumeControl(kPropertyOutputLeftVolume, kChannelOutputLeft, fOutputLeft);
    TimerUpdateVolumeControl(kPropertyOutputRightVolume, kChannelOutputRight, fOutputRight);
    TimerUpdateVolumeControl(kPropertyInputVolume, kChannelInput, fInput);
}

void VeltoPref::TimerUpdateVolumeControl(uint16_t property, uint16_t channel, NSSlider* control) {
    const int32_t current = fPreferences->GetVolume(channel);
    uint32_t value = 0;
    if (!fPreferences->GetProperty(fUserClient.get(), property, &value)) {
        return;
    }
    if (current != static_cast<int32_t>(value) && control != nullptr) {
        // Handled as if the user had moved the slider there: stored, sent back, saved.
        control->setFloatValue(static_cast<float>(static_cast<int32_t>(value)) * kLevelToPosition);
        SliderChanged(control);
    }
}

void VeltoPref::TimerUpdateLinkControl(uint16_t property, uint16_t channel, NSButton* control) {
    const int32_t current = fPreferences->GetIsLinked(channel) ? 1 : 0;
    uint32_t value = 0;
    if (!fPreferences->GetProperty(fUserClient.get(), property, &value)) {
        return;
    }
    if (current != static_cast<int32_t>(value) && control != nullptr) {
        SetCheckBox(control, value != 0);
        LinkChanged(control);
    }
}

void VeltoPref::TimerUpdateMuteControl(uint16_t property, uint16_t channel, NSButton* control) {
    const int32_t current = fPreferences->GetIsMute(channel) ? 1 : 0;
    uint32_t value = 0;
    if (!fPreferences->GetProperty(fUserClient.get(), property, &value)) {
        return;
    }
    if (current != static_cast<int32_t>(value) && control != nullptr) {
        SetCheckBox(control, value != 0);
        MuteChanged(control);
    }
}
