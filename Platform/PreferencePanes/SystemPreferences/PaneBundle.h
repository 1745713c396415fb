#pragma once

// Loading a pane bundle: its Info.plist (NSPrincipalClass, NSMainNibFile,
// CFBundleExecutable), its shared object (whose classes describe themselves as it loads),
// and its principal class, created with initWithBundle:. Loaded code stays loaded.

#include "Foundation/NSBundle.h"
#include "Foundation/Retained.h"
#include "PreferencePanes/NSPreferencePane.h"
#include "System/ErrorOr.h"

#include <string>

namespace Platform::PreferencePanes {

struct LoadedPane {
    Retained<NSBundle> bundle;
    Retained<NSPreferencePane> pane;
    std::string name; // for the window's title
};

// The pane; when it cannot be loaded, the error's context is the line that says why.
ErrorOr<LoadedPane> LoadPaneBundle(const std::string& path);

// The name a user sees for a bundle: its CFBundleName, else its folder's name.
std::string PaneDisplayName(const std::string& path);

} // namespace Platform::PreferencePanes
