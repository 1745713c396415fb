#include "VeltoDaemon/SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cerrno>
#include <csignal>

void SignalHandler(int) {
    // The interrupted code may be about to read errno; waking the loop must not change it.
    const int savedErrno = errno;
    CFRunLoopStop(CFRunLoopGetMain());
    errno = savedErrno;
}

bool InstallSignalHandler() {
    // The main loop must exist before the handler can ask for it from signal context.
    CFRunLoopGetMain();
    struct sigaction action = {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    // Restart interrupted calls, so that a signal landing on the listener thread does not
    // cut its wait short.
    action.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &action, nullptr) == 0;
}
