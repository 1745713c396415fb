#pragma once

// Captures what a child program writes to the system log, as it reaches the log.
//
// glibc's syslog(3) sends each line as one datagram to the UNIX socket /dev/log. The
// capture binds a datagram socket of its own in a temporary folder, then starts the
// program in a child that enters a private mount namespace, puts a fresh /dev there (a
// tmpfs holding bind mounts of every entry of the real /dev, so the program still finds
// /dev/null, /dev/shm, /dev/pts …) and bind-mounts the capture's socket at /dev/log. The
// program under test needs no switch of its own, and nothing reaches the machine's log.
//
// Needs the right to make mount namespaces (root, as in CI). Where that is missing,
// spawn() returns -1 and whyUnavailable() says why, so that a test can skip.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

// One line as syslog(3) sent it: "<PRI>Mmm dd hh:mm:ss TAG: TEXT".
struct SyslogMessage {
    int priority = -1; // facility * 8 + level
    std::string tag;   // the program's name, with "[pid]" when it asked for it
    std::string text;  // exactly what followed "TAG: "
    std::string raw;

    int level() const { return priority & 7; }
    int facility() const { return priority >> 3; }

    static SyslogMessage parse(const std::string& datagram) {
        SyslogMessage m;
        m.raw = datagram;
        if (datagram.size() < 3 || datagram[0] != '<') {
            return m;
        }
        size_t close = datagram.find('>');
        if (close == std::string::npos) {
            return m;
        }
        m.priority = std::atoi(datagram.substr(1, close - 1).c_str());
        // The timestamp is fixed width: "Dec 18 10:06:12 " (16 characters).
        size_t tagStart = close + 1 + 16;
        size_t colon = datagram.find(": ", tagStart);
        if (tagStart > datagram.size() || colon == std::string::npos) {
            return m;
        }
        m.tag = datagram.substr(tagStart, colon - tagStart);
        m.text = datagram.substr(colon + 2);
        return m;
    }
};

class SyslogCapture {
public:
    SyslogCapture() {
        char pattern[] = "/tmp/velto-syslog-XXXXXX";
        if (!::mkdtemp(pattern)) {
            fWhy = std::string("cannot make a temporary folder: ") + std::strerror(errno);
            return;
        }
        fFolder = pattern;
        fSocketPath = fFolder + "/log";
        fStagedDev = fFolder + "/dev";
        fSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", fSocketPath.c_str());
        if (fSocket < 0 ||
            ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fWhy = std::string("cannot bind the capture socket: ") + std::strerror(errno);
            return;
        }
        ::chmod(fSocketPath.c_str(), 0666);
        ::mkdir(fStagedDev.c_str(), 0700);
        fReady = true;
    }

    ~SyslogCapture() {
        if (fSocket >= 0) {
            ::close(fSocket);
        }
        if (!fFolder.empty()) {
            ::unlink(fSocketPath.c_str());
            ::rmdir(fStagedDev.c_str());
            ::rmdir(fFolder.c_str());
        }
    }

    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    const std::string& whyUnavailable() const { return fWhy; }

    // Starts argv[0] (a path) with the given arguments and this process's environment,
    // its /dev/log being the capture. Returns the child's pid; the caller waits for it.
    // -1 when the child could not be set up (whyUnavailable() tells why).
    pid_t spawn(const std::vector<std::string>& argv) {
        if (!fReady) {
            return -1;
        }
        std::vector<DevEntry> entries = listDev();
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);

        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            fWhy = std::string("pipe: ") + std::strerror(errno);
            return -1;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            const char* failedStep = enterPrivateLog(entries);
            if (!failedStep) {
                ::execve(args[0], args.data(), environ);
                failedStep = "execve";
            }
            int error = errno;
            (void)!::write(report[1], failedStep, std::strlen(failedStep));
            (void)!::write(report[1], ": ", 2);
            const char* text = std::strerror(error);
            (void)!::write(report[1], text, std::strlen(text));
            ::_exit(127);
        }
        ::close(report[1]);
        if (pid < 0) {
            fWhy = std::string("fork: ") + std::strerror(errno);
            ::close(report[0]);
            return -1;
        }
        char buffer[256];
        ssize_t n;
        do {
            n = ::read(report[0], buffer, sizeof buffer);
        } while (n < 0 && errno == EINTR);
        ::close(report[0]);
        if (n > 0) {
            fWhy = "cannot give the child a private /dev/log (" + std::string(buffer, n) + ")";
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return pid;
    }

    // The messages that arrived so far, waiting up to `wait` until there are at least
    // `atLeast` of them in all (a zero count returns what came within the wait).
    std::vector<SyslogMessage> messages(std::chrono::milliseconds wait, size_t atLeast = 0) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            drain();
            if (atLeast && fMessages.size() >= atLeast) {
                break;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd p{fSocket, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        return fMessages;
    }

private:
    struct DevEntry {
        std::string name;
        std::string staged; // its path below the staged copy of /dev
        std::string target; // its path in the fresh /dev
        std::string linkTo; // for a symbolic link
        unsigned char type;
    };

    std::vector<DevEntry> listDev() const {
        std::vector<DevEntry> entries;
        DIR* dir = ::opendir("/dev");
        if (!dir) {
            return entries;
        }
        while (dirent* d = ::readdir(dir)) {
            std::string name = d->d_name;
            if (name == "." || name == ".." || name == "log") {
                continue;
            }
            DevEntry e{name, fStagedDev + "/" + name, "/dev/" + name, "", d->d_type};
            if (d->d_type == DT_LNK) {
                char link[4096];
                ssize_t n = ::readlink(e.target.c_str(), link, sizeof link);
                if (n <= 0) {
                    continue;
                }
                e.linkTo.assign(link, n);
            }
            entries.push_back(std::move(e));
        }
        ::closedir(dir);
        return entries;
    }

    // Runs in the forked child: system calls only. Returns the step that failed, or null.
    const char* enterPrivateLog(const std::vector<DevEntry>& entries) const {
        if (::unshare(CLONE_NEWNS) != 0) {
            return "unshare(CLONE_NEWNS)";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return "making / private";
        }
        if (::mount("/dev", fStagedDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return "staging /dev";
        }
        if (::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755") != 0) {
            return "mounting a fresh /dev";
        }
        for (const DevEntry& e : entries) {
            copyDevEntry(e);
        }
        ::umount2(fStagedDev.c_str(), MNT_DETACH);
        int fd = ::open("/dev/log", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return "creating /dev/log";
        }
        ::close(fd);
        if (::mount(fSocketPath.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
            return "binding the capture at /dev/log";
        }
        return nullptr;
    }

    static void copyDevEntry(const DevEntry& e) {
        if (e.type == DT_LNK) {
            (void)!::symlink(e.linkTo.c_str(), e.target.c_str());
            return;
        }
        if (e.type == DT_DIR) {
            if (::mkdir(e.target.c_str(), 0755) == 0) {
                ::mount(e.staged.c_str(), e.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
            }
            return;
        }
        int fd = ::open(e.target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::mount(e.staged.c_str(), e.target.c_str(), nullptr, MS_BIND, nullptr);
        }
    }

    void drain() {
        char buffer[8192];
        for (;;) {
            ssize_t n = ::recv(fSocket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0) {
                return;
            }
            fMessages.push_back(SyslogMessage::parse(std::string(buffer, n)));
        }
    }

    std::string fFolder;
    std::string fSocketPath;
    std::string fStagedDev;
    std::string fWhy;
    int fSocket = -1;
    bool fReady = false;
    std::vector<SyslogMessage> fMessages;
};

} // namespace TestSupport
