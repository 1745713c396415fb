/*
 * Carries view calls to a QWidget and converts between Qt's coordinates, counted from the top, and
 * frames counted from the bottom. A view is either in a hierarchy, where the parent widget owns
 * its widget, or detached, where fOwnsWidget is set and Places() keeps its frame and former layout
 * slot. removeFromSuperview and addSubview move a view between these states, and the flag, the
 * table entry and the hierarchy's reference have to change together.
 */
#include "AppKit/NSView.h"

#include "AppKit/Internal/ViewBinding.h"
#include "AppKit/NSScrollView.h"
#include "AppKit/NSWindow.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <unordered_map>

using Platform::AppKit::ViewBinding;

namespace {

// Where a view taken out of its superview was, so that it can go back there.
struct Place {
    // Both pointers turn null when their object is destroyed, so a view whose old layout is gone
    // is placed by its frame instead.
    QPointer<QWidget> parent;
    QPointer<QLayout> layout;
    int index = -1;
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    NSRect frame;
};

std::unordered_map<const NSView*, Place>& Places() {
    // The key is the view's address, which a later view may reuse; the destructor therefore erases
    // the entry.
    static std::unordered_map<const NSView*, Place> places;
    return places;
}

// The layout that holds widget directly, and its index there.
QLayout* LayoutHolding(QLayout* layout, QWidget* widget, int* index) {
    if (layout == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) {
            *index = i;
            return layout;
        }
        // An item that holds no layout passes null here, which ends the recursion. The index is
        // written only on a match and counts within the layout returned, not the outer one.
        if (QLayout* inner = LayoutHolding(item->layout(), widget, index)) {
            return inner;
        }
    }
    return nullptr;
}

NSRect FrameIn(const QWidget* widget, const QWidget* parent) {
    // In a parent 300 high, a widget at y 20 with height 50 has its frame's y at 300 - (20 + 50) =
    // 230.
    QRect g = widget->geometry();
    CGFloat parentHeight = parent != nullptr ? parent->height() : g.height();
    return NSMakeRect(g.x(), parentHeight - (g.y() + g.height()), g.width(), g.height());
}

} // namespace

NSView::NSView(QWidget* widget) : fWidget(widget) {}

NSView::~NSView() {
    Places().erase(this);
    // A widget still in a hierarchy is left to its parent. A detached one is deleted here, after
    // the binding has been dropped so that it no longer leads to this dying view.
    if (fOwnsWidget && fWidget != nullptr) {
        ViewBinding::forget(this);
        delete fWidget;
    }
}

NSView* NSView::superview() const {
    if (fWidget == nullptr || fOwnsWidget || fWidget->isWindow()) {
        return nullptr;
    }
    return ViewBinding::viewFor(fWidget->parentWidget());
}

void NSView::removeFromSuperview() {
    // A text view goes with its scroll view, never alone.
    if (fWidget == nullptr || fOwnsWidget || fWidget->isWindow() ||
        ViewBinding::viewFor(fWidget) != this) {
        return;
    }
    QWidget* parent = fWidget->parentWidget();
    Place place;
    place.parent = parent;
    // The frame has to be read while the widget still has its parent, whose height the conversion
    // needs.
    place.frame = frame();
    if (QLayout* layout = LayoutHolding(parent->layout(), fWidget, &place.index)) {
        place.layout = layout;
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            // The cell is looked up by item index, so this must come before removeWidget takes the
            // item out.
            grid->getItemPosition(place.index, &place.row, &place.column, &place.rowSpan,
                                  &place.columnSpan);
        }
        layout->removeWidget(fWidget);
    }
    fWidget->hide();
    fWidget->setParent(nullptr);
    Places()[this] = place;
    // Flag and entry are set before release(), which may destroy the view at once: the destructor
    // relies on the flag to delete the widget. Nothing after release() may touch this object.
    fOwnsWidget = true;
    // The hierarchy's reference goes, as on the platform.
    release();
}

void NSView::addSubview(NSView* view) {
    if (fWidget == nullptr || view == nullptr || view->fWidget == nullptr || view == this) {
        return;
    }
    QWidget* child = view->fWidget;
    NSRect frame = view->frame();
    Place place;
    if (auto found = Places().find(view); found != Places().end()) {
        place = found->second;
        frame = place.frame;
        Places().erase(found);
    }
    // Only a detached view has lost the hierarchy's reference, so only then is one taken. A view
    // moved straight from another parent keeps the one it has.
    if (view->fOwnsWidget) {
        view->fOwnsWidget = false;
        view->retain();
    }
    // The old slot counts only in the same parent; anywhere else the frame decides the position.
    if (place.layout && place.parent == fWidget) {
        if (auto* box = qobject_cast<QBoxLayout*>(place.layout.data())) {
            box->insertWidget(place.index, child);
        } else if (auto* grid = qobject_cast<QGridLayout*>(place.layout.data())) {
            grid->addWidget(child, place.row, place.column, place.rowSpan, place.columnSpan);
        } else {
            place.layout->addWidget(child);
        }
    } else {
        child->setParent(fWidget);
        child->setGeometry(static_cast<int>(frame.origin.x),
                           static_cast<int>(fWidget->height() - frame.origin.y - frame.size.height),
                           static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
    }
    // Both removal and setParent leave a widget hidden.
    child->show();
}

NSRect NSView::frame() const {
    if (fWidget == nullptr) {
        return NSRect{};
    }
    if (fOwnsWidget) {
        auto found = Places().find(this);
        return found != Places().end() ? found->second.frame : FrameIn(fWidget, nullptr);
    }
    return FrameIn(fWidget, fWidget->isWindow() ? nullptr : fWidget->parentWidget());
}

void NSView::setFrame(NSRect frame) {
    if (fWidget == nullptr) {
        return;
    }
    const QWidget* parent = fWidget->isWindow() ? nullptr : fWidget->parentWidget();
    // The reverse of FrameIn: a frame at y 230 with height 50 in a parent 300 high goes to 300 -
    // 230 - 50 = 20. Without a parent the frame's own height stands in, as it does there.
    CGFloat parentHeight = parent != nullptr ? parent->height() : frame.size.height;
    fWidget->setGeometry(static_cast<int>(frame.origin.x),
                         static_cast<int>(parentHeight - frame.origin.y - frame.size.height),
                         static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
    if (fOwnsWidget) {
        // frame() answers from the table while the view is detached, so the entry must follow the
        // widget.
        Places()[this].frame = frame;
    }
}

NSRect NSView::bounds() const {
    NSRect f = frame();
    return NSMakeRect(0, 0, f.size.width, f.size.height);
}

NSWindow* NSView::window() const {
    // A detached widget has no parent and would count as its own window, so the flag is tested
    // first.
    if (fWidget == nullptr || fOwnsWidget) {
        return nullptr;
    }
    return ViewBinding::windowFor(fWidget->window());
}

NSScrollView* NSView::enclosingScrollView() const {
    for (NSView* view = superview(); view != nullptr; view = view->superview()) {
        if (auto* scrollView = dynamic_cast<NSScrollView*>(view)) {
            return scrollView;
        }
    }
    return nullptr;
}

void NSView::setNeedsDisplay(BOOL flag) {
    if (flag && fWidget != nullptr) {
        fWidget->update();
    }
}

BOOL NSView::isHidden() const {
    // This is the widget's own state: a shown view inside a hidden parent answers NO.
    return fWidget == nullptr || fWidget->isHidden();
}

void NSView::setHidden(BOOL flag) {
    if (fWidget != nullptr) {
        fWidget->setHidden(flag);
    }
}

OBJC_IMPLEMENTATION(NSView, NSResponder) {}
