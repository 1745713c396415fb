#pragma once

// The host's window. Closing it ends the program in order (NSApp terminate:), the same
// way as quitting or a signal.

#include <QWidget>

namespace Platform::PreferencePanes {

class PaneWindow : public QWidget {
public:
    PaneWindow();
    // Shows view filling the window, at the size the view was made with.
    void showView(QWidget* view, const QString& title);
    // Takes the view out again, before its pane goes.
    void removeView();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* fView = nullptr;
};

} // namespace Platform::PreferencePanes
