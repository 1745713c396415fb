#pragma once

// A preference pane: the principal class of a .prefPane bundle, which the host
// (SystemPreferences) creates by name with initWithBundle(bundle). The host then calls
// loadMainView, willSelect, shows the view, didSelect; when the pane is closed (window
// closed, quit, SIGINT or SIGTERM) willUnselect, didUnselect, and releases the pane.
//
// A subclass declares itself with OBJC_INTERFACE/OBJC_IMPLEMENTATION (objc/runtime.h),
// has a static creation function
//     static Retained<MyPane> initWithBundle(NSBundle* bundle);
// that builds its NSPreferencePane part with the protected constructor and returns nil
// when that part has no bundle (bundle() is nil), and overrides the hooks it needs.

#include "AppKit/NSView.h"
#include "Foundation/NSObject.h"
#include "Foundation/Retained.h"
#include "objc/runtime.h"

class NSBundle;
class NSView;

namespace Platform::AppKit {
class InterfaceFile;
}

class NSPreferencePane : public NSObject {
public:
    // A plain pane (the subclass's own initWithBundle makes its kind); nil without a
    // bundle.
    static Retained<NSPreferencePane> initWithBundle(NSBundle* bundle);

    // The pane's bundle (not owned by the caller).
    NSBundle* bundle() const { return fBundle; }

    // Loads the interface file that Info.plist names under NSMainNibFile
    // (Contents/Resources/<name>.ui) with the pane as the owner: the widgets marked as
    // outlets fill the pane's outlets of their names, the actions go to the pane. Then
    // sets mainView to the file's top-level view and calls mainViewDidLoad. Returns the
    // main view, or nil (with a message on standard error) when the file is missing or
    // cannot be loaded. A second call returns the view loaded first.
    NSView* loadMainView();
    // Nil until loaded (not owned by the caller).
    NSView* mainView() const { return fMainView; }
    void setMainView(NSView* view);

    // The life-cycle hooks; the default ones do nothing.
    virtual void mainViewDidLoad() {}
    virtual void willSelect() {}
    virtual void didSelect() {}
    virtual void willUnselect() {}
    virtual void didUnselect() {}

protected:
    // Retains the bundle.
    explicit NSPreferencePane(NSBundle* bundle);
    ~NSPreferencePane() override;

private:
    OBJC_INTERFACE(NSPreferencePane);

    NSBundle* fBundle;
    NSView* fMainView = nullptr;
    Platform::AppKit::InterfaceFile* fInterfaceFile = nullptr;
};
