#pragma once

// Client code that runs as a test user while the test goes on (runReporting in a child
// of its own): a request that blocks in authd, an attacker holding connections. Its report
// is read when it finishes, with a bound on the wait; whatever is left of it is killed
// when the object goes.

#include "ClientReport.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace TestSupport {

class BackgroundClient {
public:
    BackgroundClient(const AuthorizationWorld& world, const TestUser& who,
                     const std::function<std::string()>& body,
                     const std::map<std::string, std::string>& environment = {}) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        fPid = ::fork();
        if (fPid == 0) {
            // A group of its own: the user's process that runReporting forks goes with it.
            ::setpgid(0, 0);
            ::close(report[0]);
            const std::string text = runReporting(world, who, body, environment);
            const bool written =
                ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(written ? 0 : 1);
        }
        ::close(report[1]);
        fReport = report[0];
        if (fPid > 0) {
            ::setpgid(fPid, fPid);
        }
    }

    BackgroundClient(const BackgroundClient&) = delete;
    BackgroundClient& operator=(const BackgroundClient&) = delete;

    ~BackgroundClient() {
        if (fPid > 0) {
            ::kill(-fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
        if (fReport >= 0) {
            ::close(fReport);
        }
    }

    // The client's report once it has finished; nullopt when it has not within `patience`.
    std::optional<std::string> reportWithin(std::chrono::seconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{fReport, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[4096];
            const ssize_t n = ::read(fReport, buffer, sizeof(buffer));
            if (n <= 0) {
                ::waitpid(fPid, nullptr, 0);
                fPid = -1;
                return fText;
            }
            fText.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Whether it is still at work (has not written its whole report).
    bool running() {
        pollfd wait{fReport, POLLIN, 0};
        return fPid > 0 && ::poll(&wait, 1, 0) == 0;
    }

private:
    pid_t fPid = -1;
    int fReport = -1;
    std::string fText;
};

} // namespace TestSupport
