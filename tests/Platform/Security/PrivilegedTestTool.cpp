// A tool for the privileged-execution tests. It reports on its first line who it runs as,
// whether it got its authorization back, and its environment's names; then it copies its
// standard input to its standard output until end of file.
//
//     authd-test-tool [exit=N] [mark=PATH]   (mark: create PATH when it runs)

#include <Security/Authorization.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    AuthorizationRef authorization = nullptr;
    const OSStatus reference = AuthorizationCopyPrivilegedReference(&authorization, 0);
    int exitStatus = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "exit=", 5) == 0) {
            exitStatus = std::atoi(argv[i] + 5);
        } else if (std::strncmp(argv[i], "mark=", 5) == 0) {
            const int fd = ::open(argv[i] + 5, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    ::getresuid(&ruid, &euid, &suid);
    ::getresgid(&rgid, &egid, &sgid);
    gid_t groups[64];
    const int groupCount = ::getgroups(64, groups);
    std::string names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string setting = *entry;
        names += (names.empty() ? "" : ",") + setting.substr(0, setting.find('='));
    }
    std::printf("pid=%d uid=%d,%d,%d gid=%d,%d,%d groups=%d:%d reference=%d argc=%d env=%s\n",
                static_cast<int>(::getpid()), static_cast<int>(ruid), static_cast<int>(euid),
                static_cast<int>(suid), static_cast<int>(rgid), static_cast<int>(egid),
                static_cast<int>(sgid), groupCount,
                groupCount > 0 ? static_cast<int>(groups[0]) : -1, static_cast<int>(reference),
                argc, names.c_str());
    std::fflush(stdout);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0 || ::write(STDOUT_FILENO, buffer, static_cast<std::size_t>(n)) != n) {
            break;
        }
    }
    if (authorization != nullptr) {
        AuthorizationFree(authorization, kAuthorizationFlagDefaults);
    }
    return exitStatus;
}
