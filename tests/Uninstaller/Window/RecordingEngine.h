#pragma once

// The engine as the window tests see it: each call is recorded, and its status and log
// are the test's.

#include <string>
#include <vector>

namespace RecordingEngine {

// The removeMidiDevices argument of each call, in order.
std::vector<bool>& Calls();
// What the next calls return.
void Answer(int status, const std::string& log);

} // namespace RecordingEngine
