#pragma once

// The authorizations `authd` holds, by token: who created each (process, user), which
// rights it was granted and when, and when an administrator last authenticated for it.
//
// No request may cost in proportion to what other users hold: a request finds its
// session by token and looks at that session's creator alone, outside the lock, and each
// user but root may hold at most kMaxPerUser authorizations. Sessions whose creator has
// ended go when next found, and a user's own go when that user reaches the cap.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>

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
    // Far more than a user's programs hold at once (one each while they ask), and few
    // enough that one user's cannot weigh on authd.
    static constexpr std::size_t kMaxPerUser = 256;

    struct Created {
        std::string token; // empty when none was made
        bool full = false; // the user holds kMaxPerUser authorizations already
    };

    // A new session under a fresh random token; no token when the kernel gives no
    // randomness or the creator's user is at the cap.
    Created create(Session session);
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
    bool holdsTheMost(uid_t user) const;
    void forgetEndedOf(uid_t user);
    void erase(const std::string& token);

    std::mutex fLock;
    std::unordered_map<std::string, Session> fSessions;
    std::unordered_map<uid_t, std::set<std::string>> fTokensOf; // by the creator's user
};

} // namespace Platform::Security
