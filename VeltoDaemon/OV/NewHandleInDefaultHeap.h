#pragma once

namespace OV {

using HandleAllocator = char** (*)(long size, bool clear);

// A new relocatable block of `size` bytes, zero-filled when `clear` is true. Never null:
// when no block can be had, the Memory Manager's code is thrown as a `long`.
char** NewHandleInDefaultHeap(long size, bool clear);

// The allocator that suits handles of the argument's type; the value itself is not read.
HandleAllocator DeduceHandleAllocator(char** handle);

} // namespace OV
