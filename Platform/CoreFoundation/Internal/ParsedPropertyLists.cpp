/*
 * Remembers parsed property lists by their exact bytes, so equal bytes give the same object again
 * without a parse. Lookup and insertion share one lock and one use counter, whose values decide
 * which entry makes room when the set is full.
 */
#include "Internal/ParsedPropertyLists.h"

#include <algorithm>
#include <cstring>

namespace CF {

ParsedPropertyLists& ParsedPropertyLists::shared() {
    // Never destroyed: a parse during another static's destruction still finds it.
    static auto* lists = new ParsedPropertyLists;
    return *lists;
}

CFPropertyListRef ParsedPropertyLists::copy(const UInt8* bytes, CFIndex length) {
    if (length <= 0 || length > kLargestKept) {
        return nullptr;
    }
    std::lock_guard lock(fLock);
    for (Entry& entry : fEntries) {
        // Equal sizes first, so memcmp stays within the caller's length bytes.
        if (entry.bytes.size() == static_cast<size_t>(length) &&
            std::memcmp(entry.bytes.data(), bytes, entry.bytes.size()) == 0) {
            entry.lastUse = ++fUses;
            // The caller's own reference, taken under the lock, outlives a later eviction.
            return CFRetain(entry.parsed);
        }
    }
    return nullptr;
}

void ParsedPropertyLists::keep(const UInt8* bytes, CFIndex length, CFPropertyListRef parsed) {
    if (parsed == nullptr || length <= 0 || length > kLargestKept) {
        return;
    }
    std::lock_guard lock(fLock);
    Entry* slot = nullptr;
    if (fEntries.size() < kEntries) {
        slot = &fEntries.emplace_back();
    } else {
        // Least recently used goes: of lastUse 5, 2 and 9, the 2.
        slot = &*std::min_element(
            fEntries.begin(), fEntries.end(),
            [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        CFRelease(slot->parsed);
    }
    slot->bytes.assign(bytes, bytes + length);
    slot->parsed = CFRetain(parsed);
    slot->lastUse = ++fUses;
}

} // namespace CF
