/*
 * Gives the pane's view a plain top-level window whose close box and quit shortcut both end the
 * application through NSApp.
 */
#include "PaneWindow.h"

#include "AppKit/NSApplication.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QVBoxLayout>

namespace Platform::PreferencePanes {

PaneWindow::PaneWindow() {
    // HostWindow in WindowSnapshot.cpp finds the window by this object name, so the two must stay
    // the same.
    setObjectName(QStringLiteral("SystemPreferences"));
    setWindowTitle(QStringLiteral("System Preferences"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* quit = new QAction(this);
    quit->setShortcut(QKeySequence::Quit);
    // The window has no menu; adding the action to it is what makes the shortcut work.
    addAction(quit);
    connect(quit, &QAction::triggered, this, []() { NSApp->terminate(nullptr); });
}

void PaneWindow::showView(QWidget* view, const QString& title) {
    // Read before the view enters the layout, which may resize it.
    QSize size = view->size();
    fView = view;
    layout()->addWidget(view);
    view->show();
    setWindowTitle(title);
    // Takes the larger value in each direction: a 400 by 300 view with a minimum hint of 420 by
    // 200 gives 420 by 300.
    resize(size.expandedTo(view->minimumSizeHint()));
    show();
    raise();
    activateWindow();
}

void PaneWindow::removeView() {
    if (fView != nullptr) {
        layout()->removeWidget(fView);
        fView->hide();
        fView->setParent(nullptr);
        fView = nullptr;
    }
}

void PaneWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    NSApp->terminate(nullptr);
}

} // namespace Platform::PreferencePanes
