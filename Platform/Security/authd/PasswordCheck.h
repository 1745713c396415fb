#pragma once

// Checks a user's password through PAM, with `authd`'s own service. The delay after a
// failure is the service's (pam_faildelay in its stack) and falls on the calling thread
// alone; checks on different threads run at the same time.

#include <string>

namespace Platform::Security {

class PasswordCheck {
public:
    // `confdir` empty: the service file from /etc/pam.d; else from that folder.
    PasswordCheck(std::string service, std::string confdir)
        : fService(std::move(service)), fConfdir(std::move(confdir)) {}

    // True when `user` is who `password` says and the account may be used now.
    bool check(const std::string& user, const std::string& password) const;

private:
    std::string fService;
    std::string fConfdir;
};

} // namespace Platform::Security
