// The uninstaller: a window that confirms, removes the Velto software through its
// privileged helper tool and offers to restart.

#include <AppKit/AppKit.h>

#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

int main(int argc, char* argv[]) {
    // The helper tool talks over a socket; its going away must be a status, not a signal.
    int err = MoreUNIXIgnoreSIGPIPE();
    if (err != 0) {
        return err;
    }
    return NSApplicationMain(argc, argv);
}
