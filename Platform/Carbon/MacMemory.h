#pragma once

// The Memory Manager: relocatable blocks reached through handles.
//
// A handle is the address of a master pointer that always points at the block's current
// place. The block of an unlocked handle moves whenever its size changes, so code that
// keeps a plain pointer into a block across a resize without locking it reads freed
// memory. A locked block never moves: it may shrink in place, but it cannot grow
// (memFullErr). Every call leaves its result code for MemError(), which is kept per thread.

#include <System/MacTypes.h>

enum : OSErr {
    memFullErr = -108,   // not enough memory, or a locked block cannot grow in place
    nilHandleErr = -109, // a null handle, or a handle whose master pointer is null
    memWZErr = -111,     // the handle does not name a live block (disposed or never allocated)
    memSCErr = -116,     // a negative size
    memLockedErr = -117, // the block is locked
};

// The handle's state byte: bit 7 is the locked flag.
enum : SInt8 { kHandleLockedFlag = static_cast<SInt8>(0x80) };

Handle NewHandle(Size byteCount);
Handle NewHandleClear(Size byteCount);
void DisposeHandle(Handle h);

OSErr MemError();

SInt8 HGetState(Handle h);
void HLock(Handle h);
void HUnlock(Handle h);

Size GetHandleSize(Handle h);
void SetHandleSize(Handle h, Size newSize);

// Finds the target in the block, from `offset` on, and replaces it.
//   - ptr1 null: the target is the len1 bytes at `offset` (to the end when len1 is negative or
//     reaches past it); otherwise it is the first occurrence of the len1 bytes at ptr1.
//   - ptr2 null: nothing is replaced and the target's offset is returned; otherwise the target
//     becomes the len2 bytes at ptr2 (len2 0 cuts it out).
// Returns the offset just past the replacement, or a negative code (-1 when the pattern is not
// found, a Memory Manager code when the block cannot be changed; MemError tells which).
long Munger(Handle h, long offset, const void* ptr1, long len1, const void* ptr2, long len2);
