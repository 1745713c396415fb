#pragma once

// The authorizations `authd` holds, by token: who created each (process, user), which
// rights it was granted and when, and when an administrator last authenticated for it.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace Platform::Security {

using Clock = std::chrono::steady_clock;

struct Session {
    pid_t creatorPid = 0;
    unsigned long long creatorStart = 0; // the process's start time, against reused ids
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
    std::string application;
    std::map<std::string, Clock::time_point> granted;
    std::optional<Clock::time_point> sharedAuthentication;
    std::string authenticatedUser;
};

class SessionStore {
public:
    // A new session under a fresh random token; empty when the kernel gives no randomness.
    std::string create(Session session);
    // A copy of the session, if the token names one whose creator still runs (a creator
    // that cannot be looked at counts as running).
    std::optional<Session> find(const std::string& token);
    // Writes back what a request learned; ignored if the session has gone meanwhile.
    void update(const std::string& token, const Session& session);
    bool destroy(const std::string& token);

    // The start time of a running process (field 22 of /proc/PID/stat); nullopt when it has
    // ended, is a zombie or cannot be looked at.
    static std::optional<unsigned long long> processStart(pid_t pid);

private:
    void forgetEnded();

    std::mutex fLock;
    std::map<std::string, Session> fSessions;
};

} // namespace Platform::Security
