// Starting a tool as root through `authtrampoline`, and the tool's way back to the
// authorization it was started with.

#include <Security/Authorization.h>

#include "Security/Internal/AuthProtocol.h"
#include "Security/Internal/AuthdCall.h"
#include "Security/Internal/AuthorizationStatus.h"
#include "Security/Internal/AuthorizationToken.h"

#include <System/FileDescriptor.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef AUTHD_TRAMPOLINE_PATH
#define AUTHD_TRAMPOLINE_PATH "/usr/libexec/authd/authtrampoline"
#endif

extern char** environ;

using Platform::Error;
using Platform::ErrorOr;
using Platform::FileDescriptor;
using namespace Platform::Security;

namespace {

// $AUTHD_TRAMPOLINE for tests and the demo, but never in a set-user-ID process.
const char* trampolinePath() {
    const char* path = ::secure_getenv("AUTHD_TRAMPOLINE");
    return path != nullptr && path[0] != '\0' ? path : AUTHD_TRAMPOLINE_PATH;
}

// Reads up to `size` bytes until end of file; the count read.
ErrorOr<std::size_t> readAll(int fd, void* bytes, std::size_t size) {
    char* cursor = static_cast<char*>(bytes);
    // `done` is both the count so far and the offset of the next read: with 4 bytes wanted and
    // reads of 1 and 3, the second one lands at offset 1.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, cursor + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno("read the trampoline's status");
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The descriptors the trampoline child gets, kept above the numbers they go to.
struct TrampolineDescriptors {
    FileDescriptor channelParent;
    FileDescriptor channelChild;
    FileDescriptor tokenRead;
    FileDescriptor statusRead;
    FileDescriptor statusWrite;
};

// Gives the lowest free number from 10 up, or -1; the caller still owns and closes `fd`. With its
// source up there, a dup2 in the child onto a low number neither overwrites a descriptor still to
// be copied nor meets its own number, which would change nothing and leave close-on-exec set.
int highCopy(int fd) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

ErrorOr<TrampolineDescriptors> makeDescriptors(const AuthorizationExternalForm& token) {
    TrampolineDescriptors fds;
    int channel[2];
    int tokenPipe[2];
    int statusPipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        return Error::fromErrno("socketpair");
    }
    fds.channelParent.reset(channel[0]);
    fds.channelChild.reset(channel[1]);
    if (::pipe2(tokenPipe, O_CLOEXEC) != 0) {
        return Error::fromErrno("pipe");
    }
    FileDescriptor tokenWrite(tokenPipe[1]);
    fds.tokenRead.reset(highCopy(tokenPipe[0]));
    ::close(tokenPipe[0]);
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        return Error::fromErrno("pipe");
    }
    fds.statusRead.reset(statusPipe[0]);
    fds.statusWrite.reset(highCopy(statusPipe[1]));
    ::close(statusPipe[1]);
    // The copy is made before reset closes the low-numbered original, so the child's end is open
    // throughout.
    fds.channelChild.reset(highCopy(channel[1]));
    if (!fds.tokenRead || !fds.statusWrite || !fds.channelChild) {
        return Error::fromCode(EMFILE, "descriptors above 10");
    }
    // The token fits in the pipe's buffer, so the write cannot block.
    TRY(Platform::WriteAll(tokenWrite.get(), token.bytes, sizeof(token.bytes)));
    // tokenWrite closes on return, so the trampoline meets end of file right after the token.
    return fds;
}

} // namespace

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
    if (authorization == nullptr) {
        return errAuthorizationInvalidRef;
    }
    if (options != kAuthorizationFlagDefaults) {
        return errAuthorizationInvalidFlags;
    }
    if (pathToTool == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    auto made = makeDescriptors(authorization->token);
    if (made.isError()) {
        return osStatusFor(made.error());
    }
    TrampolineDescriptors fds = made.releaseValue();
    const char* trampoline = trampolinePath();
    // Built before the fork, since growing a vector may allocate. Arguments {"-v", nullptr} give
    // {trampoline, tool, "-v", nullptr}; a null `arguments` gives just the two paths and the
    // terminator.
    std::vector<char*> argv{const_cast<char*>(trampoline), const_cast<char*>(pathToTool)};
    for (char* const* argument = arguments; argument != nullptr && *argument != nullptr;
         ++argument) {
        argv.push_back(*argument);
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        return osStatusFor(Error::fromErrno("fork"));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the caller may have other threads.
        if (::dup2(fds.channelChild.get(), STDIN_FILENO) < 0 ||
            ::dup2(fds.channelChild.get(), STDOUT_FILENO) < 0 ||
            ::dup2(fds.tokenRead.get(), kTrampolineTokenDescriptor) < 0 ||
            ::dup2(fds.statusWrite.get(), kTrampolineStatusDescriptor) < 0) {
            ::_exit(127);
        }
        ::execve(trampoline, argv.data(), environ);
        // execve returns only on failure. The word written here keeps the parent from reading a
        // bare end of file, which it takes for a running tool.
        const OSStatus failed = errAuthorizationToolExecuteFailure;
        ssize_t ignored = ::write(kTrampolineStatusDescriptor, &failed, sizeof(failed));
        (void)ignored;
        ::_exit(127);
    }
    // The parent must drop its own statusWrite before reading, or the pipe would keep a writer and
    // readAll would never see end of file.
    fds.channelChild.reset();
    fds.tokenRead.reset();
    fds.statusWrite.reset();

    // Blocks while the dialog is up; end of file without a word means the tool runs.
    OSStatus reported = errAuthorizationSuccess;
    const auto got = readAll(fds.statusRead.get(), &reported, sizeof(reported));
    if (got.isError() || *got != 0) {
        if (got.isError()) {
            reported = osStatusFor(got.error());
        } else if (*got != sizeof(reported) || reported == errAuthorizationSuccess) {
            // A short count, or a whole word that says success, is no valid report: success is
            // told by silence alone.
            reported = errAuthorizationInternal;
        }
        // Closed before the wait, so a child still reading the channel meets end of file instead
        // of keeping waitpid blocked.
        fds.channelParent.reset();
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
        return reported;
    }
    if (communicationsPipe != nullptr) {
        FILE* stream = ::fdopen(fds.channelParent.get(), "r+");
        if (stream == nullptr) {
            // The tool runs already; it meets end of file on its input.
            return errAuthorizationInternal;
        }
        // The stream owns the descriptor from here; without the release it would be closed under
        // the caller on return.
        fds.channelParent.release();
        *communicationsPipe = stream;
    }
    return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyPrivilegedReference(AuthorizationRef* authorization,
                                              AuthorizationFlags flags) {
    if (authorization == nullptr) {
        return errAuthorizationInvalidPointer;
    }
    if (flags != kAuthorizationFlagDefaults) {
        return errAuthorizationInvalidFlags;
    }
    const char* named = std::getenv(kPrivilegedReferenceVariable);
    if (named == nullptr) {
        return errAuthorizationInvalidRef;
    }
    char* end = nullptr;
    const long number = std::strtol(named, &end, 10);
    // strtol stops at the first character it cannot use, so "7x" fails on *end and "x" on end ==
    // named. The range leaves out the standard streams, 0 to 2; a number too large for a long
    // comes back as LONG_MAX or LONG_MIN and falls outside it too.
    if (end == named || *end != '\0' || number < 3 || number > 1024) {
        return errAuthorizationInvalidRef;
    }
    // Read once: a second call, or a child, finds nothing.
    ::unsetenv(kPrivilegedReferenceVariable);
    // Takes ownership: the inherited descriptor is closed on return, whatever the outcome below.
    FileDescriptor source(static_cast<int>(number));
    AuthorizationExternalForm token{};
    // A read error counts as 0 bytes, so it fails the same test as a token cut short.
    if (readAll(source.get(), token.bytes, sizeof(token.bytes)).valueOr(0) != sizeof(token.bytes)) {
        return errAuthorizationInvalidRef;
    }
    const OSStatus status = AuthorizationCreateFromExternalForm(&token, authorization);
    ::explicit_bzero(token.bytes, sizeof(token.bytes));
    return status;
}

// Gives an open directory descriptor, which the caller must close, or -1. The variable is cleared
// before its value is judged, so a later call gets -1 even after a malformed one.
int AuthorizationCopyPrivilegedToolFolder(void) {
    const char* named = std::getenv(kPrivilegedToolFolderVariable);
    if (named == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long number = std::strtol(named, &end, 10);
    ::unsetenv(kPrivilegedToolFolderVariable);
    if (end == named || *end != '\0' || number < 3 || number > 1024) {
        return -1;
    }
    const int fd = static_cast<int>(number);
    struct stat status {};
    // fstat fails on a number that is not open, and S_ISDIR turns down anything but a directory,
    // so a wrong number is refused without being closed.
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return -1;
    }
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}
