#include "VeltoControl/BlockedSignals.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

BlockedSignals::BlockedSignals() {
    sigemptyset(&fBlocked);
    sigaddset(&fBlocked, SIGINT);
    sigaddset(&fBlocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &fBlocked, &fPrevious);
}

BlockedSignals::~BlockedSignals() {
    pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr);
}

bool BlockedSignals::Wait(long milliseconds) const {
    timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        if (sigtimedwait(&fBlocked, nullptr, &timeout) >= 0) {
            return true;
        }
        // Another signal's handler interrupted the wait; the rest of the period is lost,
        // which only shortens one tick.
        if (errno != EINTR) {
            return false;
        }
    }
}
