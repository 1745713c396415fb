#pragma once

// One file below /proc read in one go: the kernel makes the text of a process's stat and
// status files at the read, so what one read gives is one consistent look.

#include <System/ErrorOr.h>

#include <string>
#include <sys/types.h>

namespace Platform::Security {

// The first bytes (up to 4 KiB, more than any stat line or the lines of status that are
// read here) of /proc/<pid>/<name>. ENOENT or ESRCH when the process has gone.
ErrorOr<std::string> readProcFile(pid_t pid, const std::string& name);

} // namespace Platform::Security
