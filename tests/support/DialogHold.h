#pragma once

// Acts while the scripted agent of an AuthorizationWorld shows a dialog: what a user could
// do while an administrator reads it.
//
//     TestSupport::DialogHold hold(world, world.user(), [&] { ...rewrite a file...; });
//     world.setAgentAnswers(hold.answer() + "\nsubmit " + NAME + " " + PASSWORD);
//     ...the request that shows the dialog...
//     hold.finish();
//
// A forked child waits (as `who`) until the dialog is shown, runs `action` and lets the
// agent go on to its next answer only then. When no dialog came, finish() releases the
// child anyway, and `action` runs after the request; so check that the dialog was shown.

#include "AuthorizationWorld.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace TestSupport {

class DialogHold {
public:
    DialogHold(const AuthorizationWorld& world, const TestUser& who,
               const std::function<void()>& action)
        : fFifo(world.folder() + "/dialog-hold-" + std::to_string(++sCount)) {
        if (::mkfifo(fFifo.c_str(), 0666) != 0 || ::chmod(fFifo.c_str(), 0666) != 0) {
            throw std::runtime_error("cannot make " + fFifo);
        }
        fChild = ::fork();
        if (fChild == 0) {
            ::_exit(world.runAs(who, [&] {
                // Opens once the agent waits on the other end, that is once the dialog shows.
                const int fd = ::open(fFifo.c_str(), O_WRONLY | O_CLOEXEC);
                action();
                if (fd >= 0) {
                    ::close(fd);
                }
                return 0;
            }));
        }
    }
    ~DialogHold() { finish(); }

    DialogHold(const DialogHold&) = delete;
    DialogHold& operator=(const DialogHold&) = delete;

    // The agent's answer line that holds the dialog.
    std::string answer() const { return "wait " + fFifo; }

    // Releases a child that is still waiting and reaps it; its exit status.
    int finish() {
        if (fChild <= 0) {
            return fStatus;
        }
        const int unblock = ::open(fFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int status = 0;
        while (::waitpid(fChild, &status, 0) < 0 && errno == EINTR) {
        }
        if (unblock >= 0) {
            ::close(unblock);
        }
        fChild = -1;
        fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return fStatus;
    }

private:
    static inline int sCount = 0;
    std::string fFifo;
    pid_t fChild = -1;
    int fStatus = -1;
};

} // namespace TestSupport
