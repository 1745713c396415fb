// VeltoDaemon: pushes the saved settings into each Velto as it arrives; runs until SIGINT.

#include "VeltoDaemon/ConfigurationService.h"
#include "VeltoDaemon/SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

int main(int argc, char* argv[]) {
    NSAutoreleasePool pool;
    InstallSignalHandler();
    if (Retained<ConfigurationService> service = ConfigurationService::initArg(argc, argv)) {
        CFRunLoopRun();
        // Stops the monitor and disconnects from the driver.
        service.reset();
    }
    return 0;
}
