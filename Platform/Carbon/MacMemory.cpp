/*
 * Implements handles as addresses of heap records whose first member points at the block's bytes.
 * A process-wide zone keeps the set of live records and the failure hooks; each public call except
 * MemError locks it, and those given a handle look it up there before touching it. SetHandleSize
 * and Munger both assemble the new contents in a separate buffer and give it to Rebuild, which
 * decides between moving the block and writing in place. Results go to a per-thread error code
 * that MemError returns.
 */
#include <Carbon/MacMemory.h>
#include <Carbon/MacMemoryTesting.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

// What a handle points at: the master pointer comes first, so that the handle (its
// address) is also the address of the whole record.
struct MasterBlock {
    Ptr pointer;
    Size size;
    SInt8 state;
};

// Sizes above what the platform's 32-bit Size can hold are refused as out of memory.
constexpr Size kLargestBlock = INT32_MAX;

thread_local OSErr gMemError = noErr;

struct FailureHook {
    int remaining = 0;
    OSErr error = memFullErr;

    // True when this call is the one chosen to fail.
    bool consume() {
        // With remaining at 3, two calls pass and the third brings it to 0 and fails. At 0 the
        // hook is idle, so one arming fails one call.
        if (remaining <= 0) {
            return false;
        }
        return --remaining == 0;
    }
};

// The live blocks and the test hooks; one lock keeps the stand-in usable from any thread.
struct Zone {
    std::mutex lock;
    std::unordered_set<const MasterBlock*> live;
    FailureHook newHandle;
    FailureHook setHandleSize;
    FailureHook munger;
};

Zone& TheZone() {
    static Zone zone;
    return zone;
}

OSErr SetError(OSErr error) {
    gMemError = error;
    return error;
}

// The block named by `h`, or null after setting the error that says why there is none.
// Called with the zone locked.
MasterBlock* Lookup(Zone& zone, Handle h) {
    if (h == nullptr) {
        SetError(nilHandleErr);
        return nullptr;
    }
    auto* block = reinterpret_cast<MasterBlock*>(h);
    // Only the address is compared, so a disposed handle is recognised without reading its freed
    // record.
    if (!zone.live.contains(block)) {
        SetError(memWZErr);
        return nullptr;
    }
    return block;
}

bool IsLocked(const MasterBlock& block) {
    return (block.state & kHandleLockedFlag) != 0;
}

Ptr AllocateBytes(Size size) {
    // Size 0 still yields a non-null pointer, so an empty block is not mistaken for a failed
    // allocation.
    return new (std::nothrow) char[static_cast<std::size_t>(size)];
}

Handle NewBlock(Size byteCount, bool clear) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    // A negative size is refused before the hook is consulted and so does not use up a counted
    // call.
    if (byteCount < 0) {
        SetError(memSCErr);
        return nullptr;
    }
    if (zone.newHandle.consume()) {
        SetError(zone.newHandle.error);
        return nullptr;
    }
    Ptr bytes = byteCount > kLargestBlock ? nullptr : AllocateBytes(byteCount);
    auto* block = bytes ? new (std::nothrow) MasterBlock{bytes, byteCount, 0} : nullptr;
    if (block == nullptr) {
        // Either allocation may have failed. If only the record did, the bytes are released here;
        // deleting null does nothing.
        delete[] bytes;
        SetError(memFullErr);
        return nullptr;
    }
    if (clear) {
        std::memset(bytes, 0, static_cast<std::size_t>(byteCount));
    }
    zone.live.insert(block);
    SetError(noErr);
    return &block->pointer;
}

// Puts `bytes` (newSize long) in place of the block's storage; an unlocked block always moves
// to a fresh allocation, so that stale pointers into it become visible.
bool Rebuild(MasterBlock& block, const std::vector<char>& bytes) {
    Size newSize = static_cast<Size>(bytes.size());
    if (IsLocked(block)) {
        // A locked block keeps its address, and size is the only capacity recorded. After
        // shrinking from 10 to 4 it cannot go back to 10 while locked.
        if (newSize > block.size) {
            SetError(memFullErr);
            return false;
        }
        std::copy(bytes.begin(), bytes.end(), block.pointer);
        block.size = newSize;
        return true;
    }
    Ptr moved = newSize > kLargestBlock ? nullptr : AllocateBytes(newSize);
    if (moved == nullptr) {
        SetError(memFullErr);
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), moved);
    // The old storage goes only once the new one is filled, so a failed allocation leaves the
    // block as it was.
    delete[] block.pointer;
    block.pointer = moved;
    block.size = newSize;
    return true;
}

// The offset of the first occurrence of the pattern at or after `from`, or -1.
long Find(const MasterBlock& block, long from, const void* pattern, long length) {
    // An empty pattern matches right at the start offset, which lets Munger insert there.
    if (length <= 0) {
        return from;
    }
    const char* begin = block.pointer + from;
    const char* end = block.pointer + block.size;
    const char* needle = static_cast<const char*>(pattern);
    const char* found = std::search(begin, end, needle, needle + length);
    // The pattern is not empty here, so a match cannot begin at the end and that position can only
    // mean not found.
    return found == end ? -1 : static_cast<long>(found - block.pointer);
}

} // namespace

Handle NewHandle(Size byteCount) {
    return NewBlock(byteCount, false);
}

Handle NewHandleClear(Size byteCount) {
    return NewBlock(byteCount, true);
}

void DisposeHandle(Handle h) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    MasterBlock* block = Lookup(zone, h);
    if (block == nullptr) {
        return;
    }
    // The record leaves the live set before it is freed, so any later use of the handle ends in
    // memWZErr.
    zone.live.erase(block);
    delete[] block->pointer;
    delete block;
    SetError(noErr);
}

OSErr MemError() {
    return gMemError;
}

SInt8 HGetState(Handle h) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    MasterBlock* block = Lookup(zone, h);
    if (block == nullptr) {
        return 0;
    }
    SetError(noErr);
    return block->state;
}

void HLock(Handle h) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    if (MasterBlock* block = Lookup(zone, h)) {
        block->state = static_cast<SInt8>(block->state | kHandleLockedFlag);
        SetError(noErr);
    }
}

void HUnlock(Handle h) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    if (MasterBlock* block = Lookup(zone, h)) {
        block->state = static_cast<SInt8>(block->state & ~kHandleLockedFlag);
        SetError(noErr);
    }
}

Size GetHandleSize(Handle h) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    MasterBlock* block = Lookup(zone, h);
    if (block == nullptr) {
        // An empty block also has size 0; MemError tells the two apart.
        return 0;
    }
    SetError(noErr);
    return block->size;
}

void SetHandleSize(Handle h, Size newSize) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    MasterBlock* block = Lookup(zone, h);
    if (block == nullptr) {
        return;
    }
    if (newSize < 0) {
        SetError(memSCErr);
        return;
    }
    // The hook comes before the test for an equal size, so a resize that changes nothing can be
    // made to fail too.
    if (zone.setHandleSize.consume()) {
        SetError(zone.setHandleSize.error);
        return;
    }
    // Nothing changes, so even an unlocked block stays where it is.
    if (newSize == block->size) {
        SetError(noErr);
        return;
    }
    if (newSize > kLargestBlock) {
        SetError(memFullErr);
        return;
    }
    // The buffer starts out zeroed, so bytes gained by growing read as 0; when shrinking, the copy
    // stops at the new size.
    std::vector<char> bytes(static_cast<std::size_t>(newSize), 0);
    std::copy_n(block->pointer, std::min(newSize, block->size), bytes.begin());
    if (Rebuild(*block, bytes)) {
        SetError(noErr);
    }
}

long Munger(Handle h, long offset, const void* ptr1, long len1, const void* ptr2, long len2) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    MasterBlock* block = Lookup(zone, h);
    if (block == nullptr) {
        return gMemError;
    }
    // Arguments out of range give -1 with MemError at noErr, the same as a pattern that is not
    // found. An offset equal to the size is allowed and appends.
    if (offset < 0 || offset > block->size || len2 < 0) {
        SetError(noErr);
        return -1;
    }
    if (zone.munger.consume()) {
        return SetError(zone.munger.error);
    }
    long start = offset;
    // Without a pattern the target is clamped to the block: at size 10 and offset 4, a len1 of -1
    // or 20 both give 6 bytes.
    long length = (len1 < 0 || len1 > block->size - offset) ? block->size - offset : len1;
    if (ptr1 != nullptr) {
        start = Find(*block, offset, ptr1, len1);
        // With a pattern, a zero or negative len1 means a target of no bytes, so the replacement
        // is inserted at the offset.
        length = std::max(len1, 0L);
    }
    SetError(noErr);
    if (start < 0 || ptr2 == nullptr) {
        return start;
    }
    // Built aside first: the replacement may lie inside the block itself.
    std::vector<char> bytes(block->pointer, block->pointer + start);
    const char* replacement = static_cast<const char*>(ptr2);
    // In "hello world", replacing "world" with "there!" has start 6 and length 5: 6 bytes are
    // kept, 6 inserted, none follow, and the result is 12.
    bytes.insert(bytes.end(), replacement, replacement + len2);
    bytes.insert(bytes.end(), block->pointer + start + length, block->pointer + block->size);
    if (!Rebuild(*block, bytes)) {
        return gMemError;
    }
    return start + len2;
}

namespace Platform::MacMemoryTesting {

namespace {
// Sets the count and the error under one lock, so no call on another thread sees a half-armed
// hook.
void Arm(FailureHook Zone::*hook, int n, OSErr error) {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    (zone.*hook).remaining = n;
    (zone.*hook).error = error;
}
} // namespace

void FailNthNewHandle(int n, OSErr error) {
    Arm(&Zone::newHandle, n, error);
}
void FailNthSetHandleSize(int n, OSErr error) {
    Arm(&Zone::setHandleSize, n, error);
}
void FailNthMunger(int n, OSErr error) {
    Arm(&Zone::munger, n, error);
}

// Arming with 0 idles each hook and also puts its error back to the default.
void ResetFailures() {
    FailNthNewHandle(0);
    FailNthSetHandleSize(0);
    FailNthMunger(0);
}

long LiveHandleCount() {
    Zone& zone = TheZone();
    std::lock_guard guard(zone.lock);
    return static_cast<long>(zone.live.size());
}

} // namespace Platform::MacMemoryTesting
