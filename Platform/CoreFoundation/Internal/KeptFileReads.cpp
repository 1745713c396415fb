#include "Internal/KeptFileReads.h"

#include <System/ExchangeAwake.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace CF {

namespace {

// This thread's current stretch and the version of each file it has given in it.
struct StretchFiles {
    uint64_t stretch = 0;
    // The rights the versions were read with: a change of them (a root process that takes
    // on a client's) ends what they may give.
    uid_t user = 0;
    gid_t group = 0;
    struct File {
        std::string path;
        std::shared_ptr<const std::vector<UInt8>> bytes;
        std::chrono::steady_clock::time_point taken;
    };
    std::vector<File> files;
};

StretchFiles& ThisThreadsStretch() {
    thread_local StretchFiles current;
    // A stretch that has ended holds nothing for the next one.
    if (current.stretch != Platform::ExchangeAwake::stretch() || current.user != ::geteuid() ||
        current.group != ::getegid()) {
        current.stretch = Platform::ExchangeAwake::stretch();
        current.user = ::geteuid();
        current.group = ::getegid();
        current.files.clear();
    }
    return current;
}

std::chrono::nanoseconds SinceEpoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

} // namespace

KeptFileReads& KeptFileReads::shared() {
    // Never destroyed: a read during another static's destruction still finds it.
    static auto* reads = new KeptFileReads;
    return *reads;
}

KeptFileReads::Identity KeptFileReads::Identity::of(const struct stat& status) {
    return {status.st_dev,  status.st_ino,  status.st_mode,
            status.st_size, status.st_mtim, status.st_ctim};
}

bool KeptFileReads::Identity::operator==(const Identity& other) const {
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && mode == other.mode &&
           size == other.size && same(modified, other.modified) && same(changed, other.changed);
}

bool KeptFileReads::copy(const std::string& path, std::vector<UInt8>* bytes) {
    Bytes found = Platform::ExchangeAwake::active() ? fromStretch(path) : nullptr;
    if (!found) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return false;
        }
        found = lookUp(path, Identity::of(status));
        // The copy may have been read with other rights than this process has now.
        if (!found || ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
            return false;
        }
        noteInStretch(path, found);
    }
    bytes->assign(found->begin(), found->end());
    return true;
}

void KeptFileReads::keep(const std::string& path, const struct stat& status, const timespec& began,
                         const std::vector<UInt8>& bytes) {
    // A file of the kernel's (/proc, /sys) says size 0 or a whole page whatever it holds,
    // and its times need not follow its content: only a size that matches what was read,
    // and never an empty one, is taken as the file's own.
    const bool keepable =
        S_ISREG(status.st_mode) && !bytes.empty() && bytes.size() <= kLargestKept &&
        status.st_size == static_cast<off_t>(bytes.size()) && settled(status, began);
    if (!keepable) {
        forget(path);
        return;
    }
    auto kept = std::make_shared<const std::vector<UInt8>>(bytes);
    store(path, Identity::of(status), kept);
    noteInStretch(path, kept);
}

void KeptFileReads::forget(const std::string& path) {
    {
        std::lock_guard guard(fLock);
        eraseLocked(path);
    }
    forgetInStretch(path);
}

void KeptFileReads::setSettleForTesting(std::chrono::nanoseconds settle) {
    std::lock_guard guard(fLock);
    fSettle = settle;
}

bool KeptFileReads::settled(const struct stat& status, const timespec& began) const {
    std::chrono::nanoseconds settle;
    {
        std::lock_guard guard(fLock);
        settle = fSettle;
    }
    // Whole seconds: a file system that stores no finer times (two seconds on FAT).
    if (status.st_ctim.tv_nsec == 0 && settle > std::chrono::nanoseconds::zero()) {
        settle += std::chrono::seconds(2);
    }
    return SinceEpoch(status.st_ctim) + settle < SinceEpoch(began);
}

KeptFileReads::Bytes KeptFileReads::lookUp(const std::string& path, const Identity& identity) {
    std::lock_guard guard(fLock);
    for (Entry& entry : fEntries) {
        if (entry.path == path) {
            if (!(entry.identity == identity)) {
                return nullptr;
            }
            entry.lastUse = ++fUses;
            return entry.bytes;
        }
    }
    return nullptr;
}

void KeptFileReads::store(const std::string& path, const Identity& identity, Bytes bytes) {
    std::lock_guard guard(fLock);
    eraseLocked(path);
    if (fEntries.size() >= kEntries) {
        fEntries.erase(
            std::min_element(fEntries.begin(), fEntries.end(),
                             [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; }));
    }
    fEntries.push_back({path, identity, std::move(bytes), ++fUses});
}

void KeptFileReads::eraseLocked(const std::string& path) {
    std::erase_if(fEntries, [&path](const Entry& entry) { return entry.path == path; });
}

void KeptFileReads::noteInStretch(const std::string& path, const Bytes& bytes) {
    if (!Platform::ExchangeAwake::active()) {
        return;
    }
    StretchFiles& stretch = ThisThreadsStretch();
    forgetInStretch(path);
    if (stretch.files.size() < kEntries) {
        stretch.files.push_back({path, bytes, std::chrono::steady_clock::now()});
    }
}

KeptFileReads::Bytes KeptFileReads::fromStretch(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    for (const StretchFiles::File& file : ThisThreadsStretch().files) {
        if (file.path == path && now - file.taken <= kStretchHold) {
            return file.bytes;
        }
    }
    return nullptr;
}

void KeptFileReads::forgetInStretch(const std::string& path) {
    std::erase_if(ThisThreadsStretch().files,
                  [&path](const StretchFiles::File& file) { return file.path == path; });
}

} // namespace CF
