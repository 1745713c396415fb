#pragma once

// The home folder of the effective user's passwd entry, looked up at most once a second
// per user. A process started without $HOME (a root daemon under systemd) forms the
// settings file's location from it three times per read, eighteen times per settings
// load, and each lookup goes through the name service (for the files source: opening
// and scanning /etc/passwd). A home that changes (usermod -d) is seen within kFresh; a
// process that takes on another user's rights gets that user's home at once.

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>

namespace Platform::Carbon {

class PasswdHomes {
public:
    // The process's one set.
    static PasswdHomes& shared();

    // The effective user's home, or empty when it has no entry or no absolute home.
    std::string home();

    static constexpr std::chrono::seconds kFresh{1};

private:
    PasswdHomes() = default;

    static std::string lookUp(uid_t user);

    std::mutex fLock;
    bool fKnown = false;
    uid_t fUser = 0;
    std::string fHome;
    std::chrono::steady_clock::time_point fLookedUp;
};

} // namespace Platform::Carbon
