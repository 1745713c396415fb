// authtrampoline: set-user-ID root. Started by AuthorizationExecuteWithPrivileges as
//
//     authtrampoline TOOL [ARGUMENT…]
//
// with the authorization's token to read on descriptor 3 and a close-on-exec status pipe
// on descriptor 4. It asks `authd` for the right to run a tool as root (which may show the
// dialog), and only when that is granted becomes root entirely and executes TOOL in its
// own place, so the caller's child is the tool. What runs is a sealed copy of TOOL made
// before the dialog: the file may be its caller's, who could rewrite it while the
// administrator reads the dialog. And it runs only when that copy's bytes are those of a
// file that root trusts (a rule in the trusted-tools folder names it), and everything it
// makes the loader load lies where only root can change it: otherwise anyone could have
// their own program run as root by a dialog that looks like any other. A failure is
// reported as one OSStatus on the status pipe; once the tool runs the pipe closes without
// a word.

#include "ElfLoadPaths.h"
#include "TrustedTools.h"

#include "BuiltInSocket.h"

#include "Security/Internal/AuthMessage.h"
#include "Security/Internal/AuthProtocol.h"
#include "Security/Internal/AuthorizationStatus.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#ifndef AUTHD_TRUSTED_TOOLS_DIR
#error "the trusted tools' folder is compiled in"
#endif

using namespace Platform::Security;
using Platform::Error;
using Platform::ErrorOr;

namespace {

// Where the tool's folder is handed to the tool (see kPrivilegedToolFolderVariable).
constexpr int kToolFolderDescriptor = 5;

[[noreturn]] void fail(OSStatus status, const char* why) {
    std::fprintf(stderr, "authtrampoline: %s\n", why);
    ssize_t ignored = ::write(kTrampolineStatusDescriptor, &status, sizeof(status));
    (void)ignored;
    ::_exit(1);
}

// The token, exactly kAuthorizationExternalFormLength bytes up to end of file.
ErrorOr<std::string> readToken(int fd) {
    char bytes[kAuthorizationExternalFormLength + 1];
    std::size_t done = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes + done, sizeof(bytes) - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Error::fromErrno("read the token");
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (done == sizeof(bytes)) {
            return Error::fromCode(EMSGSIZE, "read the token");
        }
    }
    ::close(fd);
    if (done != kAuthorizationExternalFormLength) {
        return Error::fromCode(EBADMSG, "read the token");
    }
    std::string token(bytes, done);
    ::explicit_bzero(bytes, sizeof(bytes));
    return token;
}

// The tool as the caller named it: the folder that holds it and its name there.
struct ToolPlace {
    int folder = -1; // opened with the caller's rights, not through a link at its own name
    int file = -1;   // the tool, opened in that folder
    std::string path;
};

int openAsCaller(int at, const char* path, int flags) {
    const uid_t caller = ::getuid();
    if (::setresuid(-1, caller, -1) != 0) {
        fail(errAuthorizationInternal, "cannot take the caller's rights");
    }
    const int opened = ::openat(at, path, flags | O_CLOEXEC | O_NOFOLLOW);
    const int openError = errno;
    // Above the descriptors that the tool gets (the token goes to 3, the folder to 5).
    const int fd = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
    if (opened >= 0) {
        ::close(opened);
    }
    if (::setresuid(-1, 0, -1) != 0) {
        ::_exit(1);
    }
    errno = openError;
    return fd;
}

// Opens the tool's folder and then the tool in it with the caller's own rights, and checks
// that it is one regular file that nobody but its owner can change. The descriptor is what
// is copied, not the path.
ToolPlace openTool(const char* path) {
    ToolPlace place;
    place.path = path;
    const std::size_t slash = place.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : place.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? place.path : place.path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        fail(errAuthorizationToolExecuteFailure, "the tool is not a file");
    }
    place.folder = openAsCaller(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (place.folder >= 0) {
        place.file = openAsCaller(place.folder, name.c_str(), O_RDONLY | O_NONBLOCK);
    }
    if (place.file < 0) {
        fail(errAuthorizationToolExecuteFailure, "cannot open the tool");
    }
    struct stat status {};
    if (::fstat(place.file, &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(errAuthorizationToolExecuteFailure, "the tool is not a regular file");
    }
    if (status.st_nlink != 1) {
        fail(errAuthorizationToolExecuteFailure, "the tool has more than one link");
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fail(errAuthorizationToolExecuteFailure, "the tool is writable by others than its owner");
    }
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", place.file);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof(target) - 1);
    if (length > 0) {
        place.path.assign(target, static_cast<std::size_t>(length));
    }
    return place;
}

// Older C libraries do not name it yet; older kernels refuse it (and need it not).
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

int makeMemoryFile(const char* name) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
    if (fd >= 0 || errno != EINVAL) {
        return fd;
    }
    return ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

bool copyInto(int target, int source, off_t size) {
    char buffer[65536];
    for (off_t done = 0; done < size;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(size - done, sizeof(buffer)));
        const ssize_t n = ::pread(source, buffer, want, done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break; // cut short meanwhile: what was there is what runs
        }
        if (::write(target, buffer, static_cast<std::size_t>(n)) != n) {
            return false;
        }
        done += n;
    }
    return true;
}

// The tool's content as it is now, in a memory file that nobody can change any more: what
// the administrator approves is what runs. Takes over `tool`.
int sealedImage(int tool, const std::string& resolved) {
    struct stat status {};
    const std::string name = resolved.substr(resolved.find_last_of('/') + 1);
    const int image = makeMemoryFile(name.c_str());
    const bool made =
        image >= 0 && ::fstat(tool, &status) == 0 && copyInto(image, tool, status.st_size) &&
        ::fcntl(image, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
    ::close(tool);
    const int fd = made ? ::fcntl(image, F_DUPFD_CLOEXEC, 10) : -1;
    if (image >= 0) {
        ::close(image);
    }
    if (fd < 0) {
        fail(errAuthorizationToolExecuteFailure, "cannot take a copy of the tool");
    }
    return fd;
}

// The trusted file whose bytes the image has; refused unless there is one and the loader
// would load only from places of root's.
std::string trustedFileOf(int image) {
    auto trusted = TrustedTools(AUTHD_TRUSTED_TOOLS_DIR).match(image);
    if (trusted.isError()) {
        fail(errAuthorizationToolExecuteFailure, trusted.error().context().c_str());
    }
    ElfLoadPaths loads;
    auto loadsOnlyRoots = loads.read(image);
    if (!loadsOnlyRoots.isError()) {
        loadsOnlyRoots = loads.onlyRootsPlaces();
    }
    if (loadsOnlyRoots.isError()) {
        fail(errAuthorizationToolExecuteFailure, loadsOnlyRoots.error().context().c_str());
    }
    return trusted.releaseValue();
}

// What the dialog says runs: the trusted file, and after a NUL the copy's path when what
// runs is a copy of it elsewhere.
std::string programShown(const std::string& trusted, const ToolPlace& place) {
    struct stat tool {};
    struct stat original {};
    const bool itself = ::fstat(place.file, &tool) == 0 &&
                        ::stat(trusted.c_str(), &original) == 0 && tool.st_dev == original.st_dev &&
                        tool.st_ino == original.st_ino;
    return itself ? trusted : trusted + std::string(1, '\0') + place.path;
}

// The folder is handed to the tool only when a set-user-ID file made in it is the caller's
// to keep and works: the caller's own folder on a file system that honours set-user-ID.
// Its self-repair then works in this very folder, whatever its path names by then.
bool folderForRepair(int folder) {
    struct stat status {};
    struct statvfs volume {};
    return ::fstat(folder, &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid() && ::fstatvfs(folder, &volume) == 0 &&
           (volume.f_flag & ST_NOSUID) == 0;
}

void handFolderOn(int folder) {
    if (::dup2(folder, kToolFolderDescriptor) < 0) {
        fail(errAuthorizationInternal, "cannot hand the tool's folder on");
    }
    ::close(folder);
}

ErrorOr<AuthMessage> exchange(int connection, const AuthMessage& request) {
    TRY(request.send(connection));
    return AuthMessage::receive(connection);
}

OSStatus askForRight(const std::string& socketPath, const std::string& token,
                     const std::string& program) {
    const auto connected = connectToAuthd(socketPath);
    if (connected.isError()) {
        return osStatusFor(connected.error());
    }
    const int connection = connected->get();
    AuthMessage request{
        kRequestCopyRights,
        {token,
         std::to_string(kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights),
         program}};
    appendDisplayVariables(request.fields);
    request.fields.emplace_back(kAuthorizationRightExecute);
    auto reply = exchange(connection, request);
    request.wipe();
    return reply.isError() ? osStatusFor(reply.error()) : reply->code;
}

// Puts the token on descriptor 3 for AuthorizationCopyPrivilegedReference.
void handTokenOn(const std::string& token) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0 ||
        ::write(fds[1], token.data(), token.size()) != static_cast<ssize_t>(token.size())) {
        fail(errAuthorizationInternal, "cannot hand the authorization on");
    }
    ::close(fds[1]);
    if (fds[0] == kTrampolineTokenDescriptor) {
        // dup2 onto itself would keep close-on-exec.
        if (::fcntl(fds[0], F_SETFD, 0) != 0) {
            fail(errAuthorizationInternal, "cannot hand the authorization on");
        }
        return;
    }
    if (::dup2(fds[0], kTrampolineTokenDescriptor) < 0) {
        fail(errAuthorizationInternal, "cannot hand the authorization on");
    }
    ::close(fds[0]);
}

void becomeRoot() {
    const gid_t rootGroup = 0;
    if (::setgroups(1, &rootGroup) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        fail(errAuthorizationInternal, "cannot become root");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        fail(errAuthorizationToolExecuteFailure, "not set-user-ID root");
    }
    // Descriptors 0 to 2 are open, so nothing opened later lands on them.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd) {
            ::_exit(1);
        }
    }
    if (argc < 2) {
        fail(errAuthorizationInvalidPointer, "usage: authtrampoline TOOL [ARGUMENT...]");
    }
    // Nothing the caller left open reaches the tool but its channel; the status pipe
    // closes when the tool starts.
    ::syscall(SYS_close_range, 5, ~0u, 0);
    ::fcntl(kTrampolineStatusDescriptor, F_SETFD, FD_CLOEXEC);
    auto read = readToken(kTrampolineTokenDescriptor);
    if (read.isError()) {
        fail(errAuthorizationInvalidRef, "no authorization");
    }
    std::string token = read.releaseValue();
    const ToolPlace place = openTool(argv[1]);
    const int tool = sealedImage(::dup(place.file), place.path);
    const std::string trusted = trustedFileOf(tool);
    const std::string program = programShown(trusted, place);
    ::close(place.file);
    const bool repairable = folderForRepair(place.folder);
    if (!repairable) {
        ::close(place.folder);
    }
    const std::string socketPath = trampolineSocketPath();
    const OSStatus granted = askForRight(socketPath, token, program);
    if (granted != errAuthorizationSuccess) {
        fail(granted, "the right to run the tool as root was not granted");
    }
    handTokenOn(token);
    ::explicit_bzero(token.data(), token.size());
    if (repairable) {
        handFolderOn(place.folder);
    }
    becomeRoot();

    const std::string socketSetting = std::string(kSocketVariable) + "=" + socketPath;
    const std::string referenceSetting = std::string(kPrivilegedReferenceVariable) + "=" +
                                         std::to_string(kTrampolineTokenDescriptor);
    const std::string folderSetting =
        std::string(kPrivilegedToolFolderVariable) + "=" + std::to_string(kToolFolderDescriptor);
    std::vector<char*> environment = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                                      const_cast<char*>(socketSetting.c_str()),
                                      const_cast<char*>(referenceSetting.c_str())};
    if (repairable) {
        environment.push_back(const_cast<char*>(folderSetting.c_str()));
    }
    environment.push_back(nullptr);
    std::vector<char*> arguments(argv + 1, argv + argc);
    arguments.push_back(nullptr);
    ::syscall(SYS_execveat, tool, "", arguments.data(), environment.data(), AT_EMPTY_PATH);
    fail(errAuthorizationToolExecuteFailure, "cannot execute the tool");
}
