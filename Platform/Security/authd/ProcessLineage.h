#pragma once

// Which processes an authorization's credentials count for. A token is 32 bytes that any
// process of its user can copy out of another's memory, so holding it proves nothing; what
// the kernel says about who started whom does. The product hands its authorization only
// to processes it starts (the helper tool, which starts the trampoline, which becomes the
// tool), so its creator and everything below it hold the authorization.

#include <System/ErrorOr.h>

#include <sys/types.h>

namespace Platform::Security {

// True when `pid` is the process `ancestor` that started at `ancestorStart` (field 22 of
// /proc/PID/stat) or was started below it (its child, their children, …), by the parent
// links in /proc as they are now. A process whose parent ended on the way has been taken
// over by another and no longer counts.
bool descendsFrom(pid_t pid, pid_t ancestor, unsigned long long ancestorStart);

// The process that `pid` counts as started by now; ENOENT or ESRCH when it has gone.
ErrorOr<pid_t> parentOf(pid_t pid);

} // namespace Platform::Security
