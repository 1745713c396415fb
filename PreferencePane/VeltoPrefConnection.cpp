// The pane's view hooks, its connection to the Velto's user client with the two
// repeating timers that keep the connection checked and the controls current, the
// status line, the about text and the bit-depth choice, which sends the whole record.

#include "PreferencePane/VeltoPref.h"

#include "Shared/OrvaneDriverInterface.h"

namespace {

constexpr NSTimeInterval kPingDeviceInterval = 3.0;
constexpr NSTimeInterval kUpdateControlsInterval = 0.1;

NSString* ConnectedText() {
    return (NSString*)CFSTR("A device is connected. Settings will be applied to it immediately.");
}
NSString* NotConnectedText() {
    return (NSString*)CFSTR("Settings will be applied to a device as soon as one is connected.");
}

} // namespace

void VeltoPref::mainViewDidLoad() {
    ConnectToUserClient();
    RefreshPane();
    // The working copy is the device's record if that connected, else the saved settings.
    SetControlsInitialSelectionStates();
    fTimerPingDevice = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        kPingDeviceInterval, this, SELECTOR(MaintainConnectionToDevice), nullptr, true);
    fTimerUpdateControls = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(
        kUpdateControlsInterval, this, SELECTOR(TimerUpdateControls), nullptr, true);
}

void VeltoPref::willSelect() {
    setUpWidgets();
}

void VeltoPref::setUpWidgets() {
    setVersionString();
    if (fWebText == nullptr) {
        return;
    }
    auto* textView = dynamic_cast<NSTextView*>(fWebText->documentView());
    // A missing about page leaves the text view empty.
    if (textView != nullptr) {
        if (NSString* path = fBundle->pathForResource_ofType((NSString*)CFSTR("about"),
                                                             (NSString*)CFSTR("html"))) {
            textView->readRTFDFromFile(path);
        }
        textView->setDrawsBackground(false);
    }
    fWebText->setDrawsBackground(false);
}

bool VeltoPref::ConnectToUserClient() {
    if (fIsConnectedToUserClient || !fUserClient) {
        return fIsConnectedToUserClient;
    }
    // No listener: the pane only reads and writes properties. Connecting again closes
    // whatever is left of an earlier connection whose device has gone.
    if (fUserClient->Connect(kOrvaneUserClientClassName, nullptr) != kIOReturnSuccess) {
        fIsConnectedToUserClient = false;
        return fIsConnectedToUserClient;
    }
    fIsConnectedToUserClient = true;
    DetermineVersionNumbers();
    // The device's record becomes the working copy; the saved settings are not pushed.
    fPreferences->GetPreferences(fUserClient.get());
    RefreshPane();
    SetControlsInitialSelectionStates();
    return fIsConnectedToUserClient;
}

void VeltoPref::MaintainConnectionToDevice() {
    NSString* text = NotConnectedText();
    if (ConnectToUserClient()) {
        if (fUserClient->SendMessage(kOrvaneMessageIsAttached) == kIOReturnSuccess) {
            text = ConnectedText();
        } else {
            // The next run connects anew, which closes this connection first.
            fIsConnectedToUserClient = false;
        }
    }
    if (fInfoTextField != nullptr) {
        fInfoTextField->setStringValue(text);
        fInfoTextField->setNeedsDisplay(true);
    }
}

void VeltoPref::RefreshPane() {}

void VeltoPref::BitDepthChanged(NSMatrix* matrix) {
    if (matrix == nullptr) {
        return;
    }
    const int code = static_cast<int>(matrix->selectedTag() & 0xFF);
    if (code == fPreferences->GetBitDepth()) {
        return;
    }
    fPreferences->SetBitDepth(code);
    ApplyChanges();
}

void VeltoPref::ApplyChanges() {
    fPreferences->SavePreferences();
    MaintainConnectionToDevice();
    // The bit depth has no property of its own: it reaches the device in the whole record.
    fPreferences->SetPreferences(fUserClient.get());
}
