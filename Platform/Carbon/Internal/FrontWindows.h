#pragma once

// Brings the top-level windows of one process to the front of the X display.

#include <System/MacTypes.h>

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace Platform::Carbon {

// Raises the process's viewable windows and focuses the first; when it has none yet,
// waits up to `patience` for one to appear while `stillRuns` says yes.
//   noErr              raised, or no window appeared in time
//   procNotFound       the process ended while its window was awaited
//   connectionInvalid  no X display
OSErr BringWindowsForward(pid_t pid, const std::function<bool()>& stillRuns,
                          std::chrono::milliseconds patience);

} // namespace Platform::Carbon
