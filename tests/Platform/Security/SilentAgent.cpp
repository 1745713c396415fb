// An agent that never answers: it takes its socket and waits, as a dialog whose user has
// walked away, or stopped the agent, does.

#include <unistd.h>

int main() {
    for (;;) {
        ::pause();
    }
}
