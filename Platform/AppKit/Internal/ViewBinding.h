#pragma once

// The link between the widgets below and the platform's objects above: each widget that
// the program sees has one view object (a text edit has two: its scroll view and the
// text view that is the scroll view's document), each top-level widget one window. A
// widget holds one reference to its objects and gives it back when it is destroyed;
// from then on the objects answer with empty values.

#include "AppKit/NSView.h"
#include "AppKit/NSWindow.h"

#include <vector>

class QWidget;
class QObject;

namespace Platform::AppKit {

class ViewBinding {
public:
    // The view of a widget, made on first use; its class follows the widget's (a
    // slider, a check box or push button, a radio matrix, a label or line edit, a text
    // edit, any other widget a plain view). Nil for nil.
    static NSView* viewFor(QWidget* widget);
    // The window of a top-level widget, made on first use; nil for nil.
    static NSWindow* windowFor(QWidget* widget);
    // The objects a widget may stand for, most specific first: for a text edit its
    // scroll view and its text view. Empty for nil.
    static std::vector<NSObject*> objectsFor(QWidget* widget);

    // For the views' own use.
    static void detach(NSView* view);
    static void detach(NSWindow* window);
    // A view that is about to delete the widget it owns: the widget's end is no news.
    static void forget(NSView* view);
    static void setWidgetOwned(NSView* view, bool owned) { view->fOwnsWidget = owned; }
    static bool widgetOwned(const NSView* view) { return view->fOwnsWidget; }
};

} // namespace Platform::AppKit
