#pragma once

// The folders FSFindFolder reached last, by path, with the identity of the folder the walk
// opened. A program that looks several settings up reaches the same three folders for
// each (the shared preferences do: eighteen walks per settings load), and each walk opens
// every component of the path under the link rule. While the path still leads to the very
// folder that walk opened (same device, inode and birth time, so a folder removed and
// another made in its place is no match; same type, rights, owner and group), walking it
// again would reach that same folder and create nothing: the lookup gives its path at
// once. The check follows the path as the kernel does, with this process's rights at the
// time, so a folder it may no longer reach is walked again (and refused as before). A
// private folder (the caller's alone) is always walked and checked again. Without a birth
// time from the file system nothing is kept.

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Carbon {

class ReachedFolders {
public:
    // The process's one set.
    static ReachedFolders& shared();

    // Does path still lead to the folder that was reached there last?
    bool stillThere(const std::string& path);
    // The walk to path reached the open folder descriptor `folder`.
    void reached(const std::string& path, int folder);

    static constexpr std::size_t kEntries = 16;

private:
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;
        uint32_t mode = 0;
        uint32_t owner = 0;
        uint32_t group = 0;
        int64_t bornSeconds = 0;
        uint32_t bornNanoseconds = 0;

        bool operator==(const Identity&) const = default;
    };

    struct Entry {
        std::string path;
        Identity identity;
        uint64_t lastUse = 0;
    };

    ReachedFolders() = default;

    // False when the file system gives no birth time.
    static bool identityOf(int folder, const char* path, int flags, Identity* identity);

    std::mutex fLock;
    std::vector<Entry> fEntries;
    uint64_t fUses = 0;
};

} // namespace Platform::Carbon
