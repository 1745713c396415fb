#pragma once

// Test seam: replaces the one-second wait between open attempts. Product code never
// includes this header.

namespace OV::USB::Testing {

using SleepFunction = void (*)(unsigned seconds);

// Installs `sleep` (null restores the real wait) and returns the one it replaces.
SleepFunction ReplaceOpenRetrySleep(SleepFunction sleep);

} // namespace OV::USB::Testing
