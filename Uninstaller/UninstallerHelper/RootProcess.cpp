#include "Uninstaller/UninstallerHelper/RootProcess.h"

#include <System/FileDescriptor.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// What a child may add to the log; the response must stay well inside its 1 MiB frame.
constexpr std::size_t kMaximumOutput = 256 * 1024;

// The child's whole environment.
char kPathVariable[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
char kLangVariable[] = "LANG=C.UTF-8";

// In the child, after fork: becomes root wholly and executes path, or exits 127.
[[noreturn]] void BecomeRootAndExecute(const char* path, int outputFD) {
    // A shell drops an effective-only root, so the real and saved IDs become 0 as well.
    if (::initgroups("root", 0) != 0 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) {
        ::_exit(127);
    }
    int nullFD = ::open("/dev/null", O_RDONLY);
    if (nullFD < 0 || ::dup2(nullFD, STDIN_FILENO) < 0 || ::dup2(outputFD, STDOUT_FILENO) < 0 ||
        ::dup2(outputFD, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < ::getdtablesize(); ++fd) {
            ::close(fd);
        }
    }
    // The helper ignores SIGPIPE for its protocol; the program starts with the defaults.
    ::signal(SIGPIPE, SIG_DFL);
    // A root program's memory is not to end up in a core file the user could provoke.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    char* const argv[] = {const_cast<char*>(path), nullptr};
    char* const envp[] = {kPathVariable, kLangVariable, nullptr};
    ::execve(path, argv, envp);
    ::_exit(127);
}

void ReadAll(int fd, std::string* output) {
    char buffer[4096];
    bool cut = false;
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        std::size_t room = kMaximumOutput > output->size() ? kMaximumOutput - output->size() : 0;
        output->append(buffer, std::min(room, static_cast<std::size_t>(got)));
        cut = cut || static_cast<std::size_t>(got) > room;
    }
    if (cut) {
        output->append("\n[output cut]\n");
    }
}

} // namespace

RootProcessResult RunAsRoot(const std::string& path) {
    RootProcessResult result;
    int pipeFDs[2];
    if (::pipe2(pipeFDs, O_CLOEXEC) != 0) {
        result.status = errno;
        return result;
    }
    Platform::FileDescriptor readEnd(pipeFDs[0]);
    Platform::FileDescriptor writeEnd(pipeFDs[1]);
    pid_t child = ::fork();
    if (child < 0) {
        result.status = errno;
        return result;
    }
    if (child == 0) {
        BecomeRootAndExecute(path.c_str(), writeEnd.get());
    }
    writeEnd.reset();
    ReadAll(readEnd.get(), &result.output);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else {
        result.status = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (result.status != 0) {
        result.output +=
            "UninstallerHelper: " + path +
            (WIFSIGNALED(status) ? " ended by signal " + std::to_string(WTERMSIG(status))
                                 : " exited with status " + std::to_string(result.status)) +
            "\n";
    }
    return result;
}
