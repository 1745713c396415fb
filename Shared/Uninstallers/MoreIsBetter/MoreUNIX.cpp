/*
 * Moves bytes, whole files and open descriptors with plain POSIX calls, and finds the running
 * program's path. Negative system call results become errno values in MoreUNIXErrno, except in the
 * path lookup, which reads errno itself. File copying is layered: the path copy opens both ends
 * and hands them to the stream copy, which alternates the exact read and the exact write. The
 * exact write insists that SIGPIPE is ignored, so a process must arrange that before it writes or
 * copies.
 */
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include <System/PlatformAssert.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// On Linux the descriptor message's control part is CMSG_LEN(sizeof(int)) = 20 bytes
// (a 16-byte header, the int) and takes CMSG_SPACE(sizeof(int)) = 24 bytes of buffer with
// its padding, where the platform has 16 for both; the macros give the right sizes here.
constexpr std::size_t kControlLength = CMSG_LEN(sizeof(int));
constexpr std::size_t kControlSpace = CMSG_SPACE(sizeof(int));

// The cmsghdr member gives the byte array the alignment that a control header needs; a bare char
// array would not guarantee it.
union ControlBuffer {
    cmsghdr header;
    unsigned char bytes[kControlSpace];
};

// Closes every descriptor that a refused message brought along, so that nothing stays open.
void CloseReceivedDescriptors(const msghdr& message) {
    if (message.msg_control == nullptr) {
        return;
    }
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The length counts the header, so it is taken off first: a message with two descriptors
        // has length 24, and (24 - 16) / 4 gives 2.
        std::size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            // Copied bytewise, so the payload is never read through an int pointer.
            std::memcpy(&fd, CMSG_DATA(control) + i * sizeof(int), sizeof(int));
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

// The descriptor of an accepted message, or -1 when the message is not exactly one 'D'
// and one SCM_RIGHTS control message carrying one non-negative int.
int DescriptorOfMessage(const msghdr& message, char data) {
    // Non-zero flags include MSG_CTRUNC, which reports control data that did not fit the buffer.
    if (data != kDummyData || message.msg_flags != 0 || message.msg_control == nullptr ||
        message.msg_controllen != kControlSpace) {
        return -1;
    }
    const cmsghdr* control = CMSG_FIRSTHDR(&message);
    // The total size alone cannot tell one descriptor from two: both fill 24 bytes with padding
    // counted. The header's own length can, being 20 for one and 24 for two.
    if (control == nullptr || control->cmsg_len != kControlLength ||
        control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) {
        return -1;
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(control), sizeof(int));
    return fd;
}

} // namespace

// Call this directly on a system call's result, since another library call in between may
// overwrite errno. A failure that left errno at zero would look like success, hence the assertion.
int MoreUNIXErrno(int result) {
    int err = 0;
    if (result < 0) {
        err = errno;
        PLATFORM_ASSERT(err != 0);
    }
    return err;
}

int MoreUNIXRead(int fd, void* buf, size_t count, size_t* countDone) {
    PLATFORM_ASSERT(fd >= 0);
    PLATFORM_ASSERT(buf != NULL);
    int err = 0;
    char* cursor = static_cast<char*>(buf);
    size_t bytesLeft = count;
    // One read may deliver less than asked: for a count of 10, reads of 4 and then 6 bytes both
    // advance the cursor and end the loop. A count of 0 returns success without touching the
    // descriptor.
    while (err == 0 && bytesLeft != 0) {
        ssize_t bytesThisTime = ::read(fd, cursor, bytesLeft);
        if (bytesThisTime > 0) {
            cursor += bytesThisTime;
            bytesLeft -= static_cast<size_t>(bytesThisTime);
        } else if (bytesThisTime == 0) {
            err = EPIPE;
        } else {
            PLATFORM_ASSERT(bytesThisTime == -1);
            err = MoreUNIXErrno(static_cast<int>(bytesThisTime));
            // A signal arrived before any data did; clearing the error makes the loop try again
            // from the same position.
            if (err == EINTR) {
                err = 0;
            }
        }
    }
    if (countDone != nullptr) {
        *countDone = count - bytesLeft;
    }
    return err;
}

int MoreUNIXWrite(int fd, const void* buf, size_t count, size_t* countDone) {
    PLATFORM_ASSERT(fd >= 0);
    PLATFORM_ASSERT(buf != NULL);
    struct sigaction currentSignalState;
    // A null new action only queries the current one. Without SIG_IGN, writing to a pipe whose
    // reader has gone could end the process instead of returning EPIPE.
    int err = MoreUNIXErrno(::sigaction(SIGPIPE, nullptr, &currentSignalState));
    PLATFORM_ASSERT(err == 0);
    PLATFORM_ASSERT(currentSignalState.sa_handler == SIG_IGN);
    const char* cursor = static_cast<const char*>(buf);
    size_t bytesLeft = count;
    while (err == 0 && bytesLeft != 0) {
        ssize_t bytesThisTime = ::write(fd, cursor, bytesLeft);
        if (bytesThisTime > 0) {
            cursor += bytesThisTime;
            bytesLeft -= static_cast<size_t>(bytesThisTime);
        } else {
            // Zero is not accepted as progress here, since retrying on it could loop forever;
            // anything but a positive count must be -1.
            PLATFORM_ASSERT(bytesThisTime == -1);
            err = MoreUNIXErrno(static_cast<int>(bytesThisTime));
            if (err == EINTR) {
                err = 0;
            }
        }
    }
    if (countDone != nullptr) {
        *countDone = count - bytesLeft;
    }
    return err;
}

int MoreUNIXIgnoreSIGPIPE(void) {
    struct sigaction signalState;
    int err = MoreUNIXErrno(::sigaction(SIGPIPE, nullptr, &signalState));
    if (err == 0) {
        signalState.sa_handler = SIG_IGN;
        err = MoreUNIXErrno(::sigaction(SIGPIPE, &signalState, nullptr));
    }
    return err;
}

int MoreUNIXReadDescriptor(int fd, int* fdRead) {
    PLATFORM_ASSERT(fd >= 0);
    PLATFORM_ASSERT(fdRead != NULL);
    PLATFORM_ASSERT(*fdRead == -1);
    int err = 0;
    int newFD = -1;
    char data = 0;
    iovec iov{&data, sizeof(data)};
    ControlBuffer control{};
    msghdr message{};
    do {
        data = 0;
        // Rebuilt on each attempt because recvmsg writes the received control length and flags
        // back into the structure.
        message = msghdr{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof(control.bytes);
        ssize_t bytesReceived = ::recvmsg(fd, &message, 0);
        if (bytesReceived == 1) {
            newFD = DescriptorOfMessage(message, data);
            err = newFD >= 0 ? 0 : EINVAL;
            // The kernel has already installed the descriptors of a refused message in this
            // process, so they must be closed here or they would leak.
            if (err != 0) {
                CloseReceivedDescriptors(message);
            }
        } else if (bytesReceived == 0) {
            err = EPIPE;
        } else {
            PLATFORM_ASSERT(bytesReceived == -1);
            err = MoreUNIXErrno(static_cast<int>(bytesReceived));
        }
    } while (err == EINTR);
    if (err == 0) {
        *fdRead = newFD;
    }
    // Holds because the result variable enters as -1 and is written only on success, so callers
    // may test either one.
    PLATFORM_ASSERT((err == 0) == (*fdRead >= 0));
    return err;
}

int MoreUNIXWriteDescriptor(int fd, int fdToWrite) {
    PLATFORM_ASSERT(fd >= 0);
    PLATFORM_ASSERT(fdToWrite >= 0);
    // On a stream socket, Linux needs at least one byte of ordinary data to carry control data
    // along.
    char data = kDummyData;
    iovec iov{&data, sizeof(data)};
    ControlBuffer control{};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof(control.bytes);
    // CMSG_FIRSTHDR looks at the control pointer and length, so both must be set before this call.
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_len = kControlLength;
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(header), &fdToWrite, sizeof(int));

    int err = 0;
    do {
        ssize_t bytesSent = ::sendmsg(fd, &message, 0);
        if (bytesSent == 1) {
            err = 0;
        } else {
            PLATFORM_ASSERT(bytesSent == -1);
            err = MoreUNIXErrno(static_cast<int>(bytesSent));
        }
    } while (err == EINTR);
    return err;
}

int MoreUNIXCopyDescriptorToDescriptor(int source, int dest) {
    PLATFORM_ASSERT(source >= 0);
    PLATFORM_ASSERT(dest >= 0);
    char* buffer = static_cast<char*>(std::malloc(kBufferSize));
    int err = buffer != nullptr ? 0 : ENOMEM;
    bool done = false;
    while (err == 0 && !done) {
        size_t bytesRead = 0;
        // Each pass waits for a full buffer or the end of the source. A source of 70000 bytes
        // gives 65536 and then 4464 with EPIPE; an exact multiple of the buffer size ends with an
        // empty chunk, whose write does nothing.
        err = MoreUNIXRead(source, buffer, kBufferSize, &bytesRead);
        if (err == EPIPE) {
            // The source has ended: this chunk, short or empty, is the last one.
            done = true;
            // Cleared before the write, so that an EPIPE coming from dest is still reported as a
            // failure.
            err = 0;
        }
        if (err == 0) {
            err = MoreUNIXWrite(dest, buffer, bytesRead, nullptr);
        }
    }
    std::free(buffer);
    return err;
}

int MoreUNIXCopyFile(const char* source, const char* dest) {
    PLATFORM_ASSERT(source != NULL);
    PLATFORM_ASSERT(dest != NULL);
    int srcFD = -1;
    int dstFD = -1;
    struct stat sb;
    int err = MoreUNIXErrno(::stat(source, &sb));
    if (err == 0) {
        srcFD = ::open(source, O_RDONLY | O_CLOEXEC);
        err = MoreUNIXErrno(srcFD);
    }
    if (err == 0) {
        // A source mode of 04755 becomes 0755. The mode counts only when open creates dest, and
        // the umask is still applied to it.
        mode_t mode = sb.st_mode & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX) & 07777;
        dstFD = ::open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        err = MoreUNIXErrno(dstFD);
    }
    if (err == 0) {
        err = MoreUNIXCopyDescriptorToDescriptor(srcFD, dstFD);
    }
    // Both descriptors start at -1, so after a failure at any step only those that were really
    // opened are closed.
    if (srcFD != -1) {
        int junk = MoreUNIXErrno(::close(srcFD));
        PLATFORM_ASSERT(junk == 0);
    }
    if (dstFD != -1) {
        int junk = MoreUNIXErrno(::close(dstFD));
        PLATFORM_ASSERT(junk == 0);
    }
    if (err == 0) {
        // utimes takes microseconds: the source's nanoseconds are cut, not rounded.
        timeval times[2];
        times[0].tv_sec = sb.st_atim.tv_sec;
        times[0].tv_usec = sb.st_atim.tv_nsec / 1000;
        times[1].tv_sec = sb.st_mtim.tv_sec;
        times[1].tv_usec = sb.st_mtim.tv_nsec / 1000;
        // Set last, because writing the data would otherwise move the modification time to the
        // present.
        err = MoreUNIXErrno(::utimes(dest, times));
    }
    return err;
}

// Linux names the running executable itself (/proc/self/exe), which is this platform's
// executable-path call. The argument-vector walk that older systems need does not apply
// here: the kernel's link is always there and always names the file that was executed.
int MoreGetExecutablePath(char* execPath, uint32_t* execPathSize) {
    PLATFORM_ASSERT(execPathSize != NULL);
    char resolved[4096];
    ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof(resolved));
    if (length < 0) {
        return errno;
    }
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer may
    // hold only part of the path and is refused.
    if (static_cast<size_t>(length) >= sizeof(resolved)) {
        return ENAMETOOLONG;
    }
    uint32_t needed = static_cast<uint32_t>(length) + 1;
    int err = -1;
    // An 11-character path needs 12 bytes; with room for 11 the result is -1 and the size becomes
    // 12. A null execPath is allowed with a size of 0, since the pointer is checked only when the
    // path fits.
    if (needed <= *execPathSize) {
        PLATFORM_ASSERT(execPath != NULL);
        std::memcpy(execPath, resolved, static_cast<size_t>(length));
        execPath[length] = '\0';
        err = 0;
    }
    *execPathSize = needed;
    return err;
}
