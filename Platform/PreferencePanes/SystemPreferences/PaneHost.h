#pragma once

// One pane through its life: loaded and shown (loadMainView, willSelect, the window,
// didSelect), and closed in order (willUnselect, didUnselect, the pane released, so that
// its destruction runs). Every call into the pane runs in an autorelease pool.

#include "PaneBundle.h"
#include "PaneWindow.h"

#include <memory>
#include <string>

namespace Platform::PreferencePanes {

class PaneHost {
public:
    PaneHost();
    ~PaneHost();
    PaneHost(const PaneHost&) = delete;
    PaneHost& operator=(const PaneHost&) = delete;

    // Fails when the bundle cannot be loaded or its view not made; the error's context is
    // the line that says why.
    ErrorOr<void> open(const std::string& path);
    // Nothing when no pane is open.
    void close();
    bool isOpen() const { return static_cast<bool>(fLoaded.pane); }

private:
    LoadedPane fLoaded;
    std::unique_ptr<PaneWindow> fWindow;
};

} // namespace Platform::PreferencePanes
