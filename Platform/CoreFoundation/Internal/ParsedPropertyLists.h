#pragma once

// The immutable property lists parsed last, by the bytes they were parsed from. A
// program that looks several values up in one file reads the file once per value (the
// shared preferences do: six keys per settings load); each read gives the same bytes
// (mostly from KeptFileReads) until the file changes, so only the first is parsed. The
// key is the whole content, compared byte for byte, not the file's times: a change that
// leaves the modification time as it was (two writes within one clock tick) still parses
// anew. Results are immutable, so one object serves every caller and every thread.

#include <CoreFoundation/CFPropertyList.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace CF {

class ParsedPropertyLists {
public:
    // The process's one set.
    static ParsedPropertyLists& shared();

    // The list parsed from exactly these bytes, retained for the caller; NULL when there
    // is none.
    CFPropertyListRef copy(const UInt8* bytes, CFIndex length);
    // Keeps `parsed` (an immutable list) for these bytes. Documents larger than a
    // settings file are not kept: they are rarely read twice in a row and would hold
    // memory for nothing.
    void keep(const UInt8* bytes, CFIndex length, CFPropertyListRef parsed);

    static constexpr CFIndex kLargestKept = 64 * 1024;
    static constexpr size_t kEntries = 4;

private:
    struct Entry {
        std::vector<UInt8> bytes;
        CFPropertyListRef parsed = nullptr;
        uint64_t lastUse = 0;
    };

    ParsedPropertyLists() = default;

    std::mutex fLock;
    std::vector<Entry> fEntries;
    uint64_t fUses = 0;
};

} // namespace CF
