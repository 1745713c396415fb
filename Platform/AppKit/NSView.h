#pragma once

// A view: a widget of the interface below, seen through the platform's calls. A view
// belongs to its view hierarchy, which holds one reference to it; removeFromSuperview
// gives that reference back (retain the view first to keep it, as on the platform), and
// addSubview: takes one again. A view whose widget has been destroyed answers with
// empty values. Frames are in the platform's coordinates (see NSGeometry.h).
//
// Views are made for the widgets of an interface file by the file's loader; product code
// does not create them.

#include "AppKit/NSResponder.h"
#include "Foundation/NSGeometry.h"

class NSScrollView;
class NSWindow;
class QWidget;

namespace Platform::AppKit {
class ViewBinding;
}

class NSView : public NSResponder {
public:
    // Nil for a view at the top of its window.
    NSView* superview() const;
    // Takes the view out of its window; the view keeps its frame.
    void removeFromSuperview();
    // Puts view into this one with the frame it has; when it came out of this view's
    // layout, it goes back to its place there.
    void addSubview(NSView* view);
    NSRect frame() const;
    void setFrame(NSRect frame);
    NSRect bounds() const;
    // The window the view is in, or nil.
    NSWindow* window() const;
    // The scroll view this view is the document of or lies in, or nil.
    virtual NSScrollView* enclosingScrollView() const;
    void setNeedsDisplay(BOOL flag);
    BOOL isHidden() const;
    void setHidden(BOOL flag);

    // The widget below (for the platform layers only).
    QWidget* widget() const { return fWidget; }

protected:
    explicit NSView(QWidget* widget);
    ~NSView() override;

private:
    friend class Platform::AppKit::ViewBinding;
    OBJC_INTERFACE(NSView);

    QWidget* fWidget;
    // Set while the view is out of any hierarchy: then the view owns its widget.
    bool fOwnsWidget = false;
};
