// Resetting the inherited process state, each case in a child process of its own so that
// the test's own state stays as it was.

#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

// Checks which parts of the inherited process state a reset leaves alone and which it puts back,
// according to a mask of parts to keep. A case runs in a forked child that first disturbs its own
// state, calls the reset, and then returns a small number naming the check that failed, because
// the parent sees no more than an exit status. The stack limits are too large for that and come
// back through a pipe instead.
extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in an inner condition because a preprocessor without __has_feature could
// not parse the call, even behind a defined() on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The ten low bits set. A case takes this mask and clears one bit to have that part alone reset.
constexpr unsigned int kKeepAll = 0x3ff;

// The child's exit status: 0 when every check in body held, else the first failed one.
int InChild(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 200, which none of the bodies returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// State that the reset touches, set up to differ from what the reset leaves.
void Disturb() {
    ::setenv("VELTO_INHERITED", "1", 1);
    ::signal(SIGUSR1, SIG_IGN);
    // SIGUSR1 is ignored and SIGUSR2 is blocked, so the disposition and the signal mask can be
    // checked apart from each other.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::umask(022);
    ::chdir("/tmp");
    // A hundred seconds is far longer than a case runs. SIGALRM would otherwise end the child
    // before its checks.
    itimerval timer{{100, 0}, {100, 0}};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
}

TEST(DestroyInheritedEnvironment, KeepingEverythingChangesNothing) {
    EXPECT_EQ(InChild([] {
                  Disturb();
                  int fd = ::open("/dev/null", O_RDONLY);
                  if (MoreSecDestroyInheritedEnvironment(kKeepAll, nullptr) != 0) {
                      return 1;
                  }
                  itimerval timer{};
                  ::getitimer(ITIMER_REAL, &timer);
                  char cwd[PATH_MAX];
                  // signal and umask can only tell the old value by setting a new one, so they are
                  // given the values Disturb set and change nothing. The timer has counted down a
                  // little from 100 seconds, hence the test for more than zero.
                  const bool same = std::getenv("VELTO_INHERITED") != nullptr &&
                                    ::fcntl(fd, F_GETFD) != -1 &&
                                    ::signal(SIGUSR1, SIG_IGN) == SIG_IGN && ::umask(022) == 022 &&
                                    ::getcwd(cwd, sizeof(cwd)) != nullptr &&
                                    std::strcmp(cwd, "/tmp") == 0 && timer.it_value.tv_sec > 0;
                  return same ? 0 : 2;
              }),
              0);
}

TEST(DestroyInheritedEnvironment, OnlyArgv0IsReplacedByTheExecutablesPath) {
    EXPECT_EQ(
        InChild([] {
            Disturb();
            const char* argv[] = {"relative-name", nullptr};
            if (MoreSecDestroyInheritedEnvironment(kKeepAll & ~kMoreSecKeepArg0Mask, argv) != 0) {
                return 1;
            }
            // readlink writes no terminator. The zeroed array and the one byte held back supply
            // it.
            char exe[PATH_MAX] = {};
            if (::readlink("/proc/self/exe", exe, sizeof(exe) - 1) < 0) {
                return 2;
            }
            return std::strcmp(argv[0], exe) == 0 && std::getenv("VELTO_INHERITED") != nullptr ? 0
                                                                                               : 3;
        }),
        0);
}

TEST(DestroyInheritedEnvironment, EachClearedPartIsReset) {
    EXPECT_EQ(InChild([] {
                  Disturb();
                  int fd = ::open("/dev/null", O_RDONLY);
                  // The limits are kept here because they have a test of their own below, and the
                  // standard descriptors because the checks want descriptor 1 still open while fd
                  // is closed.
                  const unsigned int keep = kMoreSecKeepArg0Mask | kMoreSecKeepStdDescriptorsMask |
                                            kMoreSecKeepPriorityMask | kMoreSecKeepLimitsMask;
                  if (MoreSecDestroyInheritedEnvironment(keep, nullptr) != 0) {
                      return 1;
                  }
                  // Both a null environ and an empty list count as a cleared environment.
                  if (environ != nullptr && environ[0] != nullptr) {
                      return 2;
                  }
                  if (::fcntl(fd, F_GETFD) != -1 || ::fcntl(1, F_GETFD) == -1) {
                      return 3;
                  }
                  sigset_t mask;
                  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
                  if (::signal(SIGUSR1, SIG_DFL) != SIG_DFL || sigismember(&mask, SIGUSR2)) {
                      return 4;
                  }
                  if (::umask(0) != 077) {
                      return 5;
                  }
                  char cwd[PATH_MAX];
                  if (::getcwd(cwd, sizeof(cwd)) == nullptr || std::strcmp(cwd, "/") != 0) {
                      return 6;
                  }
                  itimerval timer{};
                  ::getitimer(ITIMER_REAL, &timer);
                  return timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0 ? 0 : 7;
              }),
              0);
}

// RLIMIT_STACK after a reset of the limits alone, as uid (-1: as the test's user).
int StackLimitsAfterReset(uid_t uid, rlim_t* soft, rlim_t* hard) {
    // Made before the fork so that the child inherits the write end.
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) {
        return -1;
    }
    int status = InChild([&] {
        // Raised while the process may still be root, since an ordinary user cannot raise a hard
        // limit. An unlimited start makes a lowered value visible.
        rlimit wide{RLIM_INFINITY, RLIM_INFINITY};
        ::setrlimit(RLIMIT_STACK, &wide);
        // The group changes first. Once the user ID is no longer root, the process could not
        // change its group freely.
        if (uid != static_cast<uid_t>(-1) &&
            (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)) {
            return 77;
        }
        if (MoreSecDestroyInheritedEnvironment(kKeepAll & ~kMoreSecKeepLimitsMask, nullptr) != 0) {
            return 1;
        }
        rlimit stack{};
        ::getrlimit(RLIMIT_STACK, &stack);
        return ::write(pipeFDs[1], &stack, sizeof(stack)) == sizeof(stack) ? 0 : 2;
    });
    rlimit stack{};
    // The child has already ended, and its one small struct waits in the pipe's buffer. The read
    // must depend on status 0, because this process still holds the write end and reading an empty
    // pipe would block for good.
    if (status == 0 && ::read(pipeFDs[0], &stack, sizeof(stack)) == sizeof(stack)) {
        *soft = stack.rlim_cur;
        *hard = stack.rlim_max;
    }
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
    return status;
}

TEST(DestroyInheritedEnvironment, LimitsAsRootAndAsAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the hard limits change only for root";
    }
    if (kSanitized) {
        GTEST_SKIP() << "a sanitizer's shadow memory does not fit below the 6 MiB data limit";
    }
    rlim_t soft = 0;
    rlim_t hard = 0;
    ASSERT_EQ(StackLimitsAfterReset(static_cast<uid_t>(-1), &soft, &hard), 0);
    // 524288 is 512 KiB and 67108864 is 64 MiB, both down from unlimited.
    EXPECT_EQ(soft, 524288u);
    EXPECT_EQ(hard, 67108864u);
    // 4242 needs no account, as setresuid takes a bare number. The soft limit still drops to 512
    // KiB, while the hard one stays unlimited.
    ASSERT_EQ(StackLimitsAfterReset(4242, &soft, &hard), 0);
    EXPECT_EQ(soft, 524288u);
    EXPECT_EQ(hard, RLIM_INFINITY) << "another user's hard limit stays";
}

} // namespace
