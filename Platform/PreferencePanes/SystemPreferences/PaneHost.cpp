/*
 * Keeps at most one pane open and drives its hooks in order. A non-null fLoaded.pane marks the
 * open state, which makes close() harmless to repeat and lets the destructor call it
 * unconditionally.
 */
#include "PaneHost.h"

#include "AppKit/NSView.h"
#include "Foundation/NSAutoreleasePool.h"

#include <QWidget>

#include <cerrno>

namespace Platform::PreferencePanes {

PaneHost::PaneHost() = default;

PaneHost::~PaneHost() {
    close();
}

ErrorOr<void> PaneHost::open(const std::string& path) {
    // The old pane closes before the new one loads, so a failed open leaves none open.
    close();
    LoadedPane loaded = TRY(LoadPaneBundle(path));
    NSView* view = nullptr;
    {
        NSAutoreleasePool pool;
        view = loaded.pane->loadMainView();
    }
    if (view == nullptr || view->widget() == nullptr) {
        NSAutoreleasePool pool;
        loaded.pane.reset();
        return Error::fromCode(EINVAL, path + ": the pane's main view cannot be loaded");
    }
    // Stored before willSelect, so isOpen() is already true during the hooks.
    fLoaded = std::move(loaded);
    {
        NSAutoreleasePool pool;
        fLoaded.pane->willSelect();
    }
    fWindow = std::make_unique<PaneWindow>();
    fWindow->showView(view->widget(), QString::fromStdString(fLoaded.name));
    {
        NSAutoreleasePool pool;
        fLoaded.pane->didSelect();
    }
    return {};
}

void PaneHost::close() {
    if (!fLoaded.pane) {
        return;
    }
    {
        NSAutoreleasePool pool;
        fLoaded.pane->willUnselect();
    }
    {
        NSAutoreleasePool pool;
        fLoaded.pane->didUnselect();
    }
    if (fWindow) {
        fWindow->hide();
    }
    {
        // The pane's destruction takes its views with it.
        NSAutoreleasePool pool;
        fLoaded.pane.reset();
    }
    fLoaded = LoadedPane{};
    // Goes after the pane, because a Qt widget deletes the children it still has.
    fWindow.reset();
}

} // namespace Platform::PreferencePanes
