#pragma once

// The Velto's preference pane: three volume sliders, output link and mute, the bit
// depth, the connection status, the versions and an about text. Every change goes to a
// connected Velto at once and is saved to the shared settings file; while the pane is
// shown it keeps checking that the device is there and makes the controls follow it.
//
// The class is one pane object spread over three files: VeltoPref.cpp (creation,
// teardown, the device search and the version display), VeltoPrefControls.cpp (the
// controls and the 0.1-second poll) and VeltoPrefConnection.cpp (the view hooks, the
// connection, its 3-second check and the whole-record apply).
//
// Everything runs on the main thread: the host's calls, the control actions and both
// timers, which are scheduled on the main run loop.

#include "Shared/OrvaneShDrVeltoUsbDeviceEntry.h"
#include "Shared/OrvaneUsbVeltoPreferences.h"
#include "Shared/OrvaneUsbVeltoUserClient.h"

#include <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>
#include <PreferencePanes/PreferencePanes.h>

#include <cstdint>

class VeltoPref : public NSPreferencePane {
public:
    // Nil without a bundle, a settings model or a user client.
    // Creation and teardown, the device search and the version display.
    static Retained<VeltoPref> initWithBundle(NSBundle* bundle);

    Retained<OrvaneShDrVeltoUsbDeviceEntry> GetDeviceRegistryObject();
    void DetermineVersionNumbers();
    void SetFirmwareVersion(uint32_t value);
    void setVersionString();
    // A new string for the caller to release.
    static NSString* CreateStringByFormat(NSString* format, ...);

    // The controls and their live effect.
    void SetControlsInitialSelectionStates();
    NSSlider* GetSliderObject(int channel);
    void SetSliderValue(int channel, int level);
    void SliderChanged(NSSlider* sender);
    void LinkChanged(NSButton* sender);
    void MuteChanged(NSButton* sender);
    void TimerUpdateControls();
    void TimerUpdateVolumeControl(uint16_t property, uint16_t channel, NSSlider* control);
    void TimerUpdateLinkControl(uint16_t property, uint16_t channel, NSButton* control);
    void TimerUpdateMuteControl(uint16_t property, uint16_t channel, NSButton* control);

    // The view hooks, the connection and the whole-record apply.
    void mainViewDidLoad() override;
    void willSelect() override;
    void setUpWidgets();
    bool ConnectToUserClient();
    void MaintainConnectionToDevice();
    void RefreshPane();
    void BitDepthChanged(NSMatrix* sender);
    void ApplyChanges();

protected:
    explicit VeltoPref(NSBundle* bundle);
    ~VeltoPref() override;

private:
    OBJC_INTERFACE(VeltoPref);

    // Connected from the interface file; the pane does not own them.
    NSMatrix* fBitDepthMatrix = nullptr;
    NSSlider* fInput = nullptr;
    NSSlider* fOutputLeft = nullptr;
    NSButton* fOutputLink = nullptr;
    NSButton* fOutputMute = nullptr;
    NSSlider* fOutputRight = nullptr;
    NSTextField* fVersions = nullptr;
    NSScrollView* fWebText = nullptr;
    NSTextField* fInfoTextField = nullptr;

    Retained<NSBundle> fBundle;
    // Held by the run loop while they run; invalidated at teardown.
    NSTimer* fTimerPingDevice = nullptr;
    NSTimer* fTimerUpdateControls = nullptr;
    Retained<OrvaneUsbVeltoPreferences> fPreferences;
    Retained<OrvaneUsbVeltoUserClient> fUserClient;
    bool fIsConnectedToUserClient = false;
    NSString* fFirmwareVersion = nullptr;
};
