// Writes each argument as one line to the system log at LOG_ERR, as a daemon would.

#include <syslog.h>

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        syslog(LOG_ERR, "%s", argv[i]);
    }
    return 0;
}
