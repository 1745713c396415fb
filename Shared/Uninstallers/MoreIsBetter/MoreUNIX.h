#pragma once

// POSIX helpers of the helper-tool support: exact reads and writes, descriptor passing
// over a UNIX-domain socket, stream and file copies, and the running executable's path.
//
// Every function that can fail returns 0 or a positive errno value. Broken preconditions
// (negative descriptors, null buffers, result variables that are not empty on entry)
// end the process through the consistency check.

#include <System/MacTypes.h>

#include <cstddef>
#include <cstdint>

// The one data byte that travels with every passed descriptor.
inline constexpr char kDummyData = 'D';

// The buffer that a stream copy allocates.
inline constexpr std::size_t kBufferSize = 65536;

// 0 for a POSIX result of 0 or more (a descriptor, a byte count), else the current errno.
int MoreUNIXErrno(int result);

// Reads exactly count bytes; EPIPE when the stream ends first. *countDone, when given,
// receives the number of bytes read, on failure too.
int MoreUNIXRead(int fd, void* buf, size_t count, size_t* countDone);

// Writes exactly count bytes. SIGPIPE must already be ignored.
int MoreUNIXWrite(int fd, const void* buf, size_t count, size_t* countDone);

// Sets SIGPIPE's handler to SIG_IGN, keeping the action's mask and flags.
int MoreUNIXIgnoreSIGPIPE(void);

// Receives one descriptor from the socket fd into *fdRead, which must be -1 on entry; the
// caller owns the new descriptor.
int MoreUNIXReadDescriptor(int fd, int* fdRead);

// Sends fdToWrite over the socket fd; the caller keeps its own descriptor.
int MoreUNIXWriteDescriptor(int fd, int fdToWrite);

// Copies everything readable from source to dest until source ends.
int MoreUNIXCopyDescriptorToDescriptor(int source, int dest);

// Copies the file source to the path dest with its permission bits (less set-user-ID,
// set-group-ID and sticky) and its access and modification times.
int MoreUNIXCopyFile(const char* source, const char* dest);

// The running executable's path with its terminator into execPath (*execPathSize bytes).
// -1 when it does not fit; *execPathSize then holds the size needed, terminator counted.
int MoreGetExecutablePath(char* execPath, uint32_t* execPathSize);
