#pragma once

// Whether Qt will find a display to open windows on. Without one, Qt's window-system
// plug-in ends the process from inside (status 134) before anything else can speak; the
// host asks first and says what to do instead.

#include <optional>
#include <string>

namespace Platform::PreferencePanes {

// Nothing when the windows can be shown (a reachable X display, a Wayland display, or a
// Qt platform chosen with QT_QPA_PLATFORM that needs none); otherwise the one line to say.
std::optional<std::string> WhyNoDisplay();

} // namespace Platform::PreferencePanes
