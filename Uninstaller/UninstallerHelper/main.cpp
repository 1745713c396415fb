// UninstallerHelper: the uninstaller's privileged helper tool. The uninstaller starts a
// copy of it with the request channel on standard input and output; a fresh copy repairs
// itself into a root-owned set-user-ID program first (after an administrator's password).

#include "Uninstaller/UninstallerHelper/HelperEnvironment.h"
#include "Uninstaller/UninstallerHelper/UninstallCommand.h"

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <unistd.h>

// What the helper keeps of the state it inherits:
// - descriptors 0 and 1 carry the protocol;
// - the environment, already cut down to the authorization service and the display on
//   which its dialog appears for the self-repair; the programs run as root get a fixed
//   one of their own, and the platform layers ignore overrides in a set-user-ID process;
// - the resource limits: Linux counts every private writable mapping against RLIMIT_DATA
//   (6 MiB would not hold the heap and the libraries) and counts RLIMIT_NPROC per real
//   user (100 would refuse the self-repair's process to a user with many), so the table's
//   limits do not fit here; the limits the user set bind only the user's own uninstall.
constexpr unsigned int kKeptState =
    kMoreSecKeepStdDescriptorsMask | kMoreSecKeepEnvVarsMask | kMoreSecKeepLimitsMask;

int main(int argc, const char* argv[]) {
    // First of all: nothing may read the caller's variables before they are gone.
    int err = KeepOnlyHelperEnvironment();
    if (err != 0) {
        return MoreSecErrorToHelperToolResult(err);
    }
    err = MoreUNIXIgnoreSIGPIPE();
    // Before the descriptors above 2 go: the privileged reference comes on one of them.
    AuthorizationRef auth = MoreSecHelperToolCopyAuthRef();
    if (err == 0) {
        err = MoreSecDestroyInheritedEnvironment(kKeptState, argv);
    }
    if (err == 0) {
        // Resetting the signals gave SIGPIPE its default action again.
        err = MoreUNIXIgnoreSIGPIPE();
    }
    if (err == 0) {
        err =
            MoreSecHelperToolMain(STDIN_FILENO, STDOUT_FILENO, auth, UninstallCommand, argc, argv);
        auth = nullptr;
    } else if (auth != nullptr) {
        AuthorizationFree(auth, kAuthorizationFlagDefaults);
    }
    return MoreSecErrorToHelperToolResult(err);
}
