// Runs one uninstall through the engine, as the uninstaller's window does, from the bundle
// it is copied into (its main bundle). Argument: "midi" to ask for the MIDI devices'
// removal. Prints "status <n>" and the log on standard output; the engine's records go to
// standard error.

#include <cstdio>
#include <cstring>

#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"
#include "Shared/Uninstallers/UninstallerEngine.h"

int main(int argc, char** argv) {
    if (MoreUNIXIgnoreSIGPIPE() != 0) {
        return 2;
    }
    NSAutoreleasePool pool;
    bool midi = argc > 1 && std::strcmp(argv[1], "midi") == 0;
    NSString* log = nullptr;
    OSStatus status = UninstallerEngine(&log, midi);
    std::printf("status %d\n%s", static_cast<int>(status),
                log != nullptr ? log->UTF8String() : "(nil)");
    std::fflush(stdout);
    // The forwarding thread may still wait for an agent that never came; it goes with us.
    std::_Exit(0);
}
