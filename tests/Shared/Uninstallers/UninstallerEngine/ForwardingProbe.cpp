// Starts the authentication-dialog forwarding thread as the engine does and exits once the
// thread has ended, so that a test can see the thread end and read its standard error.

#include <pthread.h>

#include "Shared/Uninstallers/UninstallerEngine.h"

int main() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, UninstallerTask, nullptr) != 0) {
        return 2;
    }
    pthread_join(thread, nullptr);
    return 0;
}
