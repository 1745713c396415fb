/*
 * Counts live connections per user under a lock and signals each ending through an eventfd; every
 * successful take() needs one give().
 */
#include "UserConnections.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform::Security {

UserConnections::UserConnections() : fEnded(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool UserConnections::take(uid_t user) {
    if (user == 0) {
        return true;
    }
    std::lock_guard guard(fLock);
    // A new user starts at 0, so the seventeenth take() in a row is refused.
    int& held = fHeld[user];
    if (held >= kMaxPerUser) {
        return false;
    }
    ++held;
    return true;
}

void UserConnections::give(uid_t user) {
    if (user != 0) {
        std::lock_guard guard(fLock);
        const auto found = fHeld.find(user);
        if (found != fHeld.end() && --found->second <= 0) {
            fHeld.erase(found);
        }
    }
    // Root is not counted, but its endings signal too.
    const std::uint64_t one = 1;
    // A full counter is already readable.
    [[maybe_unused]] const ssize_t written = ::write(fEnded.get(), &one, sizeof(one));
}

void UserConnections::clearEndings() {
    std::uint64_t count = 0;
    // One read zeroes the counter, however many endings it gathered.
    [[maybe_unused]] const ssize_t read = ::read(fEnded.get(), &count, sizeof(count));
}

} // namespace Platform::Security
