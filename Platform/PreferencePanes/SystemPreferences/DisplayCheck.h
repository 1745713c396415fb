#pragma once

// Whether Qt will find a display to open windows on. Without one, Qt's window-system
// plug-in ends the process from inside (status 134) before anything else can speak; the
// host asks first and says what to do instead.

#include <System/ErrorOr.h>

namespace Platform::PreferencePanes {

// Succeeds when the windows can be shown (a reachable X display, a Wayland display, or a
// Qt platform chosen with QT_QPA_PLATFORM that needs none); otherwise the error's context
// is the one line to say.
ErrorOr<void> CheckDisplay();

} // namespace Platform::PreferencePanes
