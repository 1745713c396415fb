#pragma once

// An ordinary user made for one test, without changing the machine: the test process
// enters a private mount namespace, binds a copy of /etc over /etc there and adds the user
// to the copy's passwd and group files. Everything the process starts afterwards (the
// simulator, the daemon, setpriv) sees the user; the machine never does, and the copy goes
// at the end of the scope.
//
//     TestSupport::ScratchUser user;
//     if (!user.available()) GTEST_SKIP() << user.whyUnavailable();
//     user.run([&] { return ::symlink(target, link) == 0 ? 0 : 1; });   // as the user
//     child.start(user.command({program, "arg"}));                        // setpriv …
//
// Needs root and the right to make mount namespaces (as in CI), and a process that has no
// threads yet when the fixture is made: ctest runs every test in a process of its own.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "UniqueIds.h"

namespace TestSupport {

class ScratchUser {
public:
    explicit ScratchUser(std::string name = "velto-probe") : fName(std::move(name)) {
        if (::geteuid() != 0) {
            fWhy = "needs root, to make a user in a private mount namespace";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            fWhy = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            fWhy = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        char pattern[] = "/tmp/velto-etc-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            fWhy = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        fCopy = pattern;
        std::error_code error;
        std::filesystem::copy("/etc", fCopy,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks,
                              error);
        // A file that cannot be read (there should be none for root) does not matter.
        if (!std::filesystem::exists(fCopy / "passwd") ||
            !std::filesystem::exists(fCopy / "group")) {
            fWhy = "cannot copy /etc: " + error.message();
            return;
        }
        fUid = FreeId();
        fGid = static_cast<gid_t>(fUid);
        std::ofstream(fCopy / "passwd", std::ios::app)
            << fName << ":x:" << fUid << ":" << fGid << "::/nonexistent:/usr/sbin/nologin\n";
        std::ofstream(fCopy / "group", std::ios::app) << fName << ":x:" << fGid << ":\n";
        if (::mount(fCopy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
            fWhy = std::string("cannot bind the copy of /etc: ") + std::strerror(errno);
            return;
        }
        fMounted = true;
        if (::getpwnam(fName.c_str()) == nullptr) {
            fWhy = "the user does not show in the copy of /etc";
        }
    }
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;
    ~ScratchUser() {
        if (fMounted) {
            ::umount2("/etc", MNT_DETACH);
        }
        if (!fCopy.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(fCopy, ignored);
        }
    }

    bool available() const { return fWhy.empty(); }
    const std::string& whyUnavailable() const { return fWhy; }
    const std::string& name() const { return fName; }
    uid_t uid() const { return fUid; }
    gid_t gid() const { return fGid; }

    // Runs `body` in a forked child with the user's ids and returns its exit status, or
    // -1 when the child did not exit normally. `descriptors`, when not 0, is the child's
    // limit of open files (raised while still root).
    int run(const std::function<int()>& body, rlim_t descriptors = 0) const {
        const pid_t child = ::fork();
        if (child < 0) {
            return -1;
        }
        if (child == 0) {
            if (descriptors != 0) {
                const rlimit limit{descriptors, descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                    ::_exit(125);
                }
            }
            if (!becomeUser()) {
                ::_exit(126);
            }
            ::_exit(body());
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Forks a child that runs `body` as the user and returns at once; the caller waits.
    pid_t start(const std::function<int()>& body, rlim_t descriptors = 0) const {
        const pid_t child = ::fork();
        if (child == 0) {
            if (descriptors != 0) {
                const rlimit limit{descriptors, descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                    ::_exit(125);
                }
            }
            ::_exit(becomeUser() ? body() : 126);
        }
        return child;
    }

    // argv run as the user through setpriv.
    std::vector<std::string> command(const std::vector<std::string>& argv) const {
        std::vector<std::string> all{"/usr/bin/setpriv", "--reuid=" + std::to_string(fUid),
                                     "--regid=" + std::to_string(fGid), "--init-groups", "--"};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

private:
    bool becomeUser() const {
        return ::setgroups(0, nullptr) == 0 && ::setresgid(fGid, fGid, fGid) == 0 &&
               ::setresuid(fUid, fUid, fUid) == 0;
    }

    // Unique on the machine, not only in this copy of /etc: another test's scratch user
    // (in a copy of its own) never shares it.
    static uid_t FreeId() { return UniqueId(kScratchUserId); }

    std::string fName;
    std::string fWhy;
    std::filesystem::path fCopy;
    bool fMounted = false;
    uid_t fUid = 0;
    gid_t fGid = 0;
};

} // namespace TestSupport
