#pragma once

// The files read last through CFURLCreateDataAndPropertiesFromResource, kept with the
// file's status at the read, so that reading an unchanged file again costs one lstat
// instead of a walk, an open, a lock and a read. A program that looks several values up
// in one file reads it once per value (the shared preferences do: six keys per settings
// load).
//
// When a kept copy is still the file's. A copy is kept only from a read under the shared
// lock, so it is one whole version, with the fstat of the opened file taken under that
// lock before its bytes were read. It is the file's as long as the name still leads to
// the same file (device and inode; lstat, so a link put in its place is no match), of the
// same type and size, with the same modification and change times. Every change of a
// file's bytes (a write, a truncation) sets its change time to the kernel's clock, and a
// replacement by rename brings another inode. The kernel's clock lags the real one by at
// most a tick, and a file system stores the time cut down to its granularity, so a change
// made after a read began may carry the change time of a version that was made just
// before it: two writes of the same size within one tick look alike. A copy is therefore
// kept only when the file's change time lies more than a tick and the granularity before
// the read began (kSettle; a file system that stores whole seconds gets two seconds more):
// any change after the read then carries a later change time. No lock is taken for the
// check: a writer that has begun to change the file has already changed its change time,
// one that has not yet begun leaves the kept version in place, so a kept copy is never a
// file half-written. The change time is the kernel's and no user can set it; a clock set
// back past it, or a file system whose server's clock runs far behind this one's, could
// defeat the check, which is why a copy is kept only when the time is clearly past.
//
// One version per stretch. Within one stretch of a run loop's callout (see
// System/ExchangeAwake.h) every read of a file that a kept copy served, or that was kept,
// gives that same version again without a check, so that the six keys of an arrival's
// settings load come from one version of the file even when another process rewrites it
// in between; the next callout looks again, and so does a read later than kStretchHold
// after that version was taken. A read that could not be kept (a file changed
// just now, one too large) is not repeated: that file is read again each time.
//
// This process's own changes (CFURLWriteDataAndPropertiesToResource, CFURLLockedResource,
// CFURLDestroyResource) forget the file's copy, so a callout that writes and reads again
// reads what it wrote.

#include <CoreFoundation/CFBase.h>

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CF {

class KeptFileReads {
public:
    // The process's one set.
    static KeptFileReads& shared();

    // True and *bytes when a kept copy is still what path holds (or is this stretch's
    // version of it).
    bool copy(const std::string& path, std::vector<UInt8>* bytes);
    // Keeps what a read under the shared lock gave: status is the opened file's fstat
    // taken under the lock before the bytes were read; began is the real-time clock read
    // before the file was opened.
    void keep(const std::string& path, const struct stat& status, const timespec& began,
              const std::vector<UInt8>& bytes);
    // This process changed or removed the file: its copy is no longer to be trusted.
    void forget(const std::string& path);

    // For tests: how long a file's change time must lie before a read for the read to be
    // kept. A test makes it 0 to keep a file it has just written.
    void setSettleForTesting(std::chrono::nanoseconds settle);

    static constexpr std::size_t kLargestKept = 64 * 1024;
    static constexpr std::size_t kEntries = 4;
    // A tick (HZ 100 at the slowest), a granularity of up to 10 ms, and room.
    static constexpr std::chrono::nanoseconds kSettle = std::chrono::milliseconds(30);
    // How long a stretch's version stands without a check: far longer than a load's six
    // keys take, and shorter than the wait a reader gives a file that did not parse
    // (50 ms, for a writer without the lock), so that the look after that wait sees the
    // file as it is then.
    static constexpr std::chrono::milliseconds kStretchHold{25};

private:
    using Bytes = std::shared_ptr<const std::vector<UInt8>>;

    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        mode_t mode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        static Identity of(const struct stat& status);
        bool operator==(const Identity& other) const;
    };

    struct Entry {
        std::string path;
        Identity identity;
        Bytes bytes;
        uint64_t lastUse = 0;
    };

    KeptFileReads() = default;

    bool settled(const struct stat& status, const timespec& began) const;
    Bytes lookUp(const std::string& path, const Identity& identity);
    void store(const std::string& path, const Identity& identity, Bytes bytes);
    void eraseLocked(const std::string& path);

    static void noteInStretch(const std::string& path, const Bytes& bytes);
    static Bytes fromStretch(const std::string& path);
    static void forgetInStretch(const std::string& path);

    mutable std::mutex fLock;
    std::vector<Entry> fEntries;
    uint64_t fUses = 0;
    std::chrono::nanoseconds fSettle = kSettle;
};

} // namespace CF
