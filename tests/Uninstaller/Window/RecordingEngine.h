#pragma once

// The engine as the window tests see it: each call is recorded, and its status and log
// are the test's.

#include <functional>
#include <string>
#include <vector>

namespace RecordingEngine {

// The removeMidiDevices argument of each call, in order.
std::vector<bool>& Calls();
// What the next calls return.
void Answer(int status, const std::string& log);
// Runs inside each call, while the engine would hold the main thread.
std::function<void()>& DuringCall();

} // namespace RecordingEngine
