/*
 * Carries out window calls on a Qt widget that is either a top-level window or a sheet lying
 * inside another one. A frame passes through two conversions: between y counted upwards and Qt's y
 * counted downwards, and, for a sheet, between screen and parent coordinates. frame() and the
 * setters apply these in opposite directions, so both sides must change together. The widget
 * pointer can be null, so methods test it before use.
 */
#include "AppKit/NSWindow.h"

#include "AppKit/Internal/MainLoop.h"
#include "AppKit/Internal/QtStrings.h"
#include "AppKit/Internal/SheetOverlay.h"
#include "AppKit/Internal/SheetSession.h"
#include "AppKit/Internal/ViewBinding.h"

#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSizeGrip>
#include <QWidget>

using Platform::AppKit::ViewBinding;

namespace {

// The platform's frames count from the bottom of the primary screen.
int ScreenHeight() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().height() : 0;
}

// Qt wants the top edge, so the height is subtracted as well as the origin. On a screen 1080 high,
// a frame with y 100 and height 300 gets the top 680, and frame() turns that back into 100.
// Fractions are cut off.
QRect ToQtRect(NSRect frame) {
    int height = static_cast<int>(frame.size.height);
    return QRect(static_cast<int>(frame.origin.x),
                 ScreenHeight() - static_cast<int>(frame.origin.y) - height,
                 static_cast<int>(frame.size.width), height);
}

// Keeps the resize indicator in the window's bottom-right corner.
class CornerKeeper : public QObject {
public:
    // The grip is the parent, so Qt deletes this object together with it.
    CornerKeeper(QWidget* window, QSizeGrip* grip) : QObject(grip), fWindow(window), fGrip(grip) {
        window->installEventFilter(this);
        place();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == fWindow &&
            (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            place();
        }
        // The event is only observed; returning true would keep it from the window itself.
        return false;
    }

private:
    void place() {
        QSize hint = fGrip->sizeHint();
        fGrip->setGeometry(fWindow->width() - hint.width(), fWindow->height() - hint.height(),
                           hint.width(), hint.height());
        // Keeps sibling widgets that overlap the corner from covering the grip.
        fGrip->raise();
    }
    QWidget* fWindow;
    QSizeGrip* fGrip;
};

constexpr int kFrameAnimationMilliseconds = 200;

// A sheet lies inside its window; its frame is still in screen coordinates.
QRect ScreenGeometry(QWidget* widget) {
    Platform::AppKit::SheetOverlay::settle(widget);
    if (widget->isWindow()) {
        return widget->geometry();
    }
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The inverse of ScreenGeometry: setGeometry on a child widget expects its parent's coordinates.
// With the parent's corner at (200, 100) on the screen, a target at (250, 150) becomes (50, 50).
QRect WidgetGeometry(QWidget* widget, QRect screen) {
    if (widget->isWindow() || widget->parentWidget() == nullptr) {
        return screen;
    }
    return QRect(widget->parentWidget()->mapFromGlobal(screen.topLeft()), screen.size());
}

} // namespace

NSWindow::NSWindow(QWidget* widget) : fWidget(widget) {}

NSWindow::~NSWindow() = default;

NSRect NSWindow::frame() const {
    if (fWidget == nullptr) {
        return NSRect{};
    }
    QRect g = ScreenGeometry(fWidget);
    return NSMakeRect(g.x(), ScreenHeight() - (g.y() + g.height()), g.width(), g.height());
}

void NSWindow::setFrame_display(NSRect frame, BOOL display) {
    setFrame_display_animate(frame, display, NO);
}

void NSWindow::setFrame_display_animate(NSRect frame, BOOL display, BOOL animate) {
    if (fWidget == nullptr) {
        return;
    }
    Platform::AppKit::SheetOverlay::settle(fWidget);
    QRect target = WidgetGeometry(fWidget, ToQtRect(frame));
    // A hidden window skips the animation and takes its new frame directly.
    if (animate && fWidget->isVisible()) {
        QPropertyAnimation animation(fWidget, "geometry");
        animation.setDuration(kFrameAnimationMilliseconds);
        animation.setStartValue(fWidget->geometry());
        animation.setEndValue(target);
        // A local event loop keeps this call from returning until the animation has finished,
        // which also lets the animation and the loop live on the stack. Quit is connected before
        // the start so that the end cannot be missed.
        QEventLoop loop;
        QObject::connect(&animation, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
        // Lasts until the end of this block, so it covers the whole run of the nested loop.
        Platform::AppKit::MainLoop::Suspension suspension;
        animation.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Runs after an animation too, so that the window ends on the target whatever the last
    // animation step set.
    fWidget->setGeometry(target);
    if (display) {
        fWidget->update();
    }
}

void NSWindow::display() {
    if (fWidget != nullptr && fWidget->isVisible()) {
        // repaint draws before it returns, whereas update would only queue the drawing. It goes to
        // the top-level widget, which for a sheet is the window around it.
        fWidget->window()->repaint();
    }
}

void NSWindow::center() {
    if (fWidget == nullptr) {
        return;
    }
    QScreen* screen =
        fWidget->screen() != nullptr ? fWidget->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect area = screen->availableGeometry();
    QSize size = fWidget->size();
    // As on the platform: in the middle across, a little above the middle up and down.
    fWidget->move(area.x() + (area.width() - size.width()) / 2,
                  area.y() + (area.height() - size.height()) / 3);
}

void NSWindow::setShowsResizeIndicator(BOOL show) {
    // Recorded even without a widget, so showsResizeIndicator still reports what was asked for.
    fShowsResizeIndicator = show;
    if (fWidget == nullptr) {
        return;
    }
    // The grip is made the first time it is to be shown; later calls only show or hide the same
    // one.
    if (show && fResizeIndicator == nullptr) {
        auto* grip = new QSizeGrip(fWidget);
        // No pointer is kept, as the grip owns the keeper.
        new CornerKeeper(fWidget, grip);
        fResizeIndicator = grip;
    }
    if (fResizeIndicator != nullptr) {
        fResizeIndicator->setVisible(show);
    }
}

NSView* NSWindow::contentView() const {
    if (fWidget == nullptr) {
        return nullptr;
    }
    // A main window's content is its central widget; for other widgets the window's widget is
    // itself the content.
    if (auto* main = qobject_cast<QMainWindow*>(fWidget)) {
        return ViewBinding::viewFor(main->centralWidget());
    }
    return ViewBinding::viewFor(fWidget);
}

void NSWindow::orderOut(id) {
    if (fWidget != nullptr) {
        fWidget->hide();
    }
    // A sheet that was ordered out no longer holds its document window.
    if (fSheetParent != nullptr) {
        Platform::AppKit::SheetSession::detach(this);
    }
}

void NSWindow::performClose(id) {
    if (fWidget != nullptr) {
        // close sends a close event, which its receiver may refuse, so the window can still be
        // open afterwards.
        fWidget->close();
    }
}

void NSWindow::makeKeyAndOrderFront(id) {
    if (fWidget != nullptr) {
        fWidget->show();
        // The offscreen platform of the tests has no stacking to change.
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            fWidget->raise();
            fWidget->activateWindow();
        }
    }
}

BOOL NSWindow::isVisible() const {
    return fWidget != nullptr && fWidget->isVisible();
}

NSString* NSWindow::title() const {
    return Platform::AppKit::Hold(fTitleSlot,
                                  fWidget != nullptr ? fWidget->windowTitle() : QString());
}

void NSWindow::setTitle(NSString* title) {
    if (fWidget != nullptr) {
        fWidget->setWindowTitle(Platform::AppKit::ToQString(title));
    }
}

NSWindow* NSWindow::attachedSheet() const {
    // No method of this class sets fAttachedSheet or fSheetParent; they are only read here.
    return fAttachedSheet;
}

BOOL NSWindow::isSheet() const {
    return fSheetParent != nullptr;
}

OBJC_IMPLEMENTATION(NSWindow, NSResponder) {
    method("orderOut:", &NSWindow::orderOut);
    method("makeKeyAndOrderFront:", &NSWindow::makeKeyAndOrderFront);
    method("performClose:", &NSWindow::performClose);
}
