/*
 * Serves the effective user's home folder from a one-entry cache. Under the lock, home() calls
 * lookUp() when nothing is stored, the user differs or the entry has reached kFresh, so concurrent
 * callers share one lookup.
 */
#include "Carbon/Internal/PasswdHomes.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Platform::Carbon {

PasswdHomes& PasswdHomes::shared() {
    // Never destroyed: a lookup during another static's destruction still finds it.
    static auto* homes = new PasswdHomes;
    return *homes;
}

std::string PasswdHomes::lookUp(uid_t user) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    return found->pw_dir;
}

std::string PasswdHomes::home() {
    const uid_t user = ::geteuid();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(fLock);
    if (!fKnown || fUser != user || now - fLookedUp >= kFresh) {
        // An empty result is cached as well.
        fHome = lookUp(user);
        fUser = user;
        fLookedUp = now;
        fKnown = true;
    }
    return fHome;
}

} // namespace Platform::Carbon
