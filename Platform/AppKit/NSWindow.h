#pragma once

// A window: a top-level widget of the interface below. Frames are in screen coordinates
// with y growing upwards from the bottom of the primary screen (NSGeometry.h); the frame
// is the window's area without the window manager's decoration.
//
// An interface file's top-level widget is its first window; any other widget of the file
// whose property "window" is true becomes a window of its own (hidden until shown), for
// instance a window that is later shown as a sheet.

#include "AppKit/Internal/StringSlot.h"
#include "AppKit/NSResponder.h"
#include "Foundation/NSGeometry.h"

class NSString;
class NSView;
class QWidget;

namespace Platform::AppKit {
class ViewBinding;
class SheetSession;
} // namespace Platform::AppKit

class NSWindow : public NSResponder {
public:
    NSRect frame() const;
    // With animate, the frame changes in a short animation that ends at exactly the
    // frame asked for before the call returns; meanwhile the run loop's timers wait, as
    // on the platform, and user input is held back.
    void setFrame_display_animate(NSRect frame, BOOL display, BOOL animate);
    void setFrame_display(NSRect frame, BOOL display);
    // Draws the window at once, without waiting for the main loop: for a program about to
    // keep the main thread busy.
    void display();
    // Centers the window on its screen, a little above the middle.
    void center();
    void setShowsResizeIndicator(BOOL show);
    BOOL showsResizeIndicator() const { return fShowsResizeIndicator; }
    // The view that fills the window (not owned).
    NSView* contentView() const;
    void orderOut(id sender);
    // As the window's close button: the window's owner may end the program then.
    void performClose(id sender);
    void makeKeyAndOrderFront(id sender);
    BOOL isVisible() const;
    NSString* title() const;
    void setTitle(NSString* title);
    // The sheet this window shows, or nil.
    NSWindow* attachedSheet() const;
    BOOL isSheet() const;

    QWidget* widget() const { return fWidget; }

protected:
    explicit NSWindow(QWidget* widget);
    ~NSWindow() override;

private:
    friend class Platform::AppKit::ViewBinding;
    friend class Platform::AppKit::SheetSession;
    OBJC_INTERFACE(NSWindow);

    QWidget* fWidget;
    BOOL fShowsResizeIndicator = YES;
    QWidget* fResizeIndicator = nullptr;
    NSWindow* fAttachedSheet = nullptr;
    NSWindow* fSheetParent = nullptr;
    mutable Platform::AppKit::StringSlot fTitleSlot;
};
