/*
 * Maps each widget to its view and, where asked for, its window, making them on first use and
 * handing out the same object afterwards. Two tables keyed by widget address hold these links. A
 * widget's destroyed signal removes its entries, clears the objects' widget pointers and releases
 * the references, so that an object someone else still retains no longer points at a dead widget.
 */
#include "AppKit/Internal/ViewBinding.h"

#include "AppKit/Internal/SheetSession.h"

#include "AppKit/NSButton.h"
#include "AppKit/NSMatrix.h"
#include "AppKit/NSScrollView.h"
#include "AppKit/NSSlider.h"
#include "AppKit/NSTextField.h"
#include "AppKit/NSTextView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>
#include <QWidget>

#include <unordered_map>

namespace Platform::AppKit {

namespace {

// Only the main thread makes and looks up views, as the interface requires.
std::unordered_map<const QWidget*, NSView*>& Views() {
    static std::unordered_map<const QWidget*, NSView*> views;
    return views;
}

std::unordered_map<const QWidget*, NSWindow*>& Windows() {
    static std::unordered_map<const QWidget*, NSWindow*> windows;
    return windows;
}

bool IsMatrix(const QWidget* widget) {
    return widget->property("class").toString() == QLatin1String("NSMatrix");
}

// The widget's destruction ends its hold on its objects.
void WidgetDestroyed(const QWidget* widget) {
    if (auto found = Views().find(widget); found != Views().end()) {
        NSView* view = found->second;
        Views().erase(found);
        // Ownership is read first because detach clears the flag. A view that owns its widget is
        // not released here.
        bool owned = ViewBinding::widgetOwned(view);
        ViewBinding::detach(view);
        if (!owned) {
            view->release();
        }
    }
    if (auto found = Windows().find(widget); found != Windows().end()) {
        NSWindow* window = found->second;
        Windows().erase(found);
        // The sheet links are undone while the window object is surely alive, since the release
        // below may be its last.
        SheetSession::windowGone(window);
        ViewBinding::detach(window);
        window->release();
    }
}

void WatchDestruction(QWidget* widget) {
    // The sum is 1 only after the widget's first entry. When a widget with a view gets a window
    // too, the sum is 2 and no second connection is made; the one handler serves both tables.
    if (Views().count(widget) + Windows().count(widget) == 1) {
        QObject::connect(widget, &QObject::destroyed, [widget]() { WidgetDestroyed(widget); });
    }
}

} // namespace

NSView* ViewBinding::viewFor(QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    if (auto found = Views().find(widget); found != Views().end()) {
        return found->second;
    }
    NSView* view = nullptr;
    if (IsMatrix(widget)) {
        auto* matrix = new NSMatrix(widget);
        view = matrix;
        Views().emplace(widget, view);
        NSInteger index = 0;
        for (QRadioButton* radio : widget->findChildren<QRadioButton*>()) {
            QVariant row = radio->property("row");
            QVariant column = radio->property("column");
            auto* cell = static_cast<NSButton*>(viewFor(radio));
            // Without a "row" property a radio button takes its place in the search order. The
            // index also advances past buttons that have a row, so the third button falls back to
            // row 2 whatever the first two say.
            matrix->addCell(row.isValid() ? row.toInt() : index,
                            column.isValid() ? column.toInt() : 0, cell);
            ++index;
        }
        WatchDestruction(widget);
        return view;
    }
    if (qobject_cast<QSlider*>(widget)) {
        view = new NSSlider(widget);
    } else if (qobject_cast<QAbstractButton*>(widget)) {
        view = new NSButton(widget);
    } else if (qobject_cast<QLabel*>(widget) || qobject_cast<QLineEdit*>(widget)) {
        view = new NSTextField(widget);
    } else if (qobject_cast<QTextEdit*>(widget)) {
        auto* scrollView = new NSScrollView(widget);
        // Both objects share the one widget, but only the scroll view is entered in the table; the
        // text view is reached through it.
        scrollView->fDocumentView = new NSTextView(widget, scrollView);
        view = scrollView;
    } else {
        view = new NSView(widget);
    }
    Views().emplace(widget, view);
    WatchDestruction(widget);
    return view;
}

NSWindow* ViewBinding::windowFor(QWidget* widget) {
    if (widget == nullptr) {
        return nullptr;
    }
    if (auto found = Windows().find(widget); found != Windows().end()) {
        return found->second;
    }
    auto* window = new NSWindow(widget);
    Windows().emplace(widget, window);
    WatchDestruction(widget);
    return window;
}

std::vector<NSObject*> ViewBinding::objectsFor(QWidget* widget) {
    std::vector<NSObject*> objects;
    NSView* view = viewFor(widget);
    if (view == nullptr) {
        return objects;
    }
    objects.push_back(view);
    if (auto* scrollView = dynamic_cast<NSScrollView*>(view)) {
        if (NSView* document = scrollView->documentView()) {
            objects.push_back(document);
        }
    }
    if (widget->isWindow()) {
        objects.push_back(windowFor(widget));
    }
    return objects;
}

void ViewBinding::detach(NSView* view) {
    if (auto* scrollView = dynamic_cast<NSScrollView*>(view)) {
        if (scrollView->fDocumentView != nullptr) {
            // The text view has no table entry of its own, so its pointer to the widget has to be
            // cleared here.
            scrollView->fDocumentView->fWidget = nullptr;
        }
    }
    view->fWidget = nullptr;
    view->fOwnsWidget = false;
}

void ViewBinding::detach(NSWindow* window) {
    window->fWidget = nullptr;
    window->fResizeIndicator = nullptr;
}

void ViewBinding::forget(NSView* view) {
    if (view->fWidget != nullptr) {
        // With the entry gone, the destroyed handler finds no view and leaves alone the one that
        // is deleting the widget. An entry for a window stays and is still handled.
        Views().erase(view->fWidget);
    }
}

} // namespace Platform::AppKit
