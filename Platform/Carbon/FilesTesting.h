#pragma once

// For tests only: makes one folder behave like a volume that ignores file ownership (as
// the platform's foreign-format disks do), which this machine cannot mount for real.
// Objects directly in that folder report group 99 (the platform's unknown group) and keep
// their owner and group when FSSetCatalogInfo changes them. Plain POSIX calls see the real
// file. Not thread-safe; set it before the calls under test.

namespace Platform::Carbon::Testing {

// A null path (the default) ends the simulation.
void SimulateFolderIgnoringOwnership(const char* folderPath);

} // namespace Platform::Carbon::Testing
