/*
 * Remembers up to kEntries folder paths with the identity each had when reached. After a walk,
 * reached() records the identity of the open descriptor; stillThere() later takes a fresh one by
 * path and compares the two. Both query the file system before taking the lock, so a slow one does
 * not hold up other threads.
 */
#include "Carbon/Internal/ReachedFolders.h"

#include <fcntl.h>

#include <algorithm>

namespace Platform::Carbon {

ReachedFolders& ReachedFolders::shared() {
    // Never destroyed: a lookup during another static's destruction still finds it.
    static auto* folders = new ReachedFolders;
    return *folders;
}

bool ReachedFolders::identityOf(int folder, const char* path, int flags, Identity* identity) {
    struct statx status {};
    constexpr unsigned kWanted =
        STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_BTIME;
    // The mask tells which fields were really filled in; a missing birth time fails here.
    if (::statx(folder, path, flags, kWanted, &status) != 0 ||
        (status.stx_mask & kWanted) != kWanted || !S_ISDIR(status.stx_mode)) {
        return false;
    }
    *identity = {(static_cast<uint64_t>(status.stx_dev_major) << 32) | status.stx_dev_minor,
                 status.stx_ino,
                 status.stx_mode,
                 status.stx_uid,
                 status.stx_gid,
                 status.stx_btime.tv_sec,
                 status.stx_btime.tv_nsec};
    return true;
}

bool ReachedFolders::stillThere(const std::string& path) {
    Identity now;
    if (!identityOf(AT_FDCWD, path.c_str(), 0, &now)) {
        return false;
    }
    std::lock_guard guard(fLock);
    for (Entry& entry : fEntries) {
        if (entry.path == path) {
            // A mismatched entry stays until reached() replaces it.
            entry.lastUse = ++fUses;
            return entry.identity == now;
        }
    }
    return false;
}

void ReachedFolders::reached(const std::string& path, int folder) {
    Identity identity;
    const bool known = identityOf(folder, "", AT_EMPTY_PATH, &identity);
    std::lock_guard guard(fLock);
    // Drops the old entry even when no identity was obtained, and before the size check, so
    // renewing a path never evicts another.
    std::erase_if(fEntries, [&path](const Entry& entry) { return entry.path == path; });
    if (!known) {
        return;
    }
    // When full, the entry with the smallest use count, the least recently used, makes room.
    if (fEntries.size() >= kEntries) {
        fEntries.erase(
            std::min_element(fEntries.begin(), fEntries.end(),
                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
    }
    fEntries.push_back({path, identity, ++fUses});
}

} // namespace Platform::Carbon
