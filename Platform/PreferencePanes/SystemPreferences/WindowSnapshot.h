#pragma once

// A picture of the host's window for demos and documentation, where nobody may be there
// to look (an offscreen run): with SYSTEMPREFERENCES_SNAPSHOT=FILE in the environment,
// the window is saved as a PNG to FILE once the pane has run for
// SYSTEMPREFERENCES_SNAPSHOT_DELAY seconds (default 3), and the host then ends in its
// orderly way. Without the variable nothing happens.

namespace Platform::PreferencePanes {

void ScheduleWindowSnapshot();

} // namespace Platform::PreferencePanes
