// A session goes when its creator has ended, and only then: by the kernel's word (no such
// process, a zombie, another start time), never because authd could not look.

#include "SessionStore.h"

#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

using Platform::FileDescriptor;
using Platform::Security::Session;
using Platform::Security::SessionStore;

namespace {

Session sessionOf(pid_t pid) {
    Session session;
    session.creatorPid = pid;
    session.creatorStart = SessionStore::processStart(pid).value_or(0);
    session.user = "creator";
    return session;
}

// A child that has exited; reaped or left a zombie.
pid_t endedChild(bool reap) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    siginfo_t info{};
    // Waited for without reaping, so that the zombie stays when asked.
    ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | (reap ? 0 : WNOWAIT));
    return child;
}

// Every descriptor this process may have is taken while it lives.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &fSaved);
        rlimit low = fSaved;
        low.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (;;) {
            FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
            if (!fd) {
                break;
            }
            fTaken.push_back(std::move(fd));
        }
    }
    ~DescriptorsExhausted() {
        fTaken.clear();
        ::setrlimit(RLIMIT_NOFILE, &fSaved);
    }

private:
    rlimit fSaved{};
    std::vector<FileDescriptor> fTaken;
};

TEST(SessionStore, ASessionEndsWithItsCreatorOnly) {
    struct Case {
        const char* name;
        std::function<Session()> creator;
        bool exhausted;
        bool kept;
    };
    std::vector<pid_t> zombies;
    const std::vector<Case> cases = {
        {"running", [] { return sessionOf(::getpid()); }, false, true},
        {"running, no descriptor to look with", [] { return sessionOf(::getpid()); }, true, true},
        {"ended", [] { return sessionOf(endedChild(true)); }, false, false},
        {"a zombie",
         [&] {
             const pid_t zombie = endedChild(false);
             zombies.push_back(zombie);
             Session session = sessionOf(::getpid());
             session.creatorPid = zombie;
             return session;
         },
         false, false},
        {"another process under its ID",
         [] {
             Session session = sessionOf(::getpid());
             session.creatorStart += 1;
             return session;
         },
         false, false},
    };
    for (const auto& c : cases) {
        SessionStore store;
        const std::string token = store.create(c.creator()).token;
        ASSERT_FALSE(token.empty()) << c.name;
        bool found = false;
        if (c.exhausted) {
            const DescriptorsExhausted exhausted;
            found = store.find(token).has_value();
        } else {
            found = store.find(token).has_value();
        }
        EXPECT_EQ(found, c.kept) << c.name;
    }
    for (const pid_t zombie : zombies) {
        ::waitpid(zombie, nullptr, 0);
    }
}

TEST(SessionStore, EachUserButRootHoldsAtMostTheCap) {
    const auto sessionOfUser = [](uid_t uid, pid_t creator) {
        Session session = sessionOf(creator);
        session.uid = uid;
        return session;
    };
    SessionStore store;
    for (std::size_t i = 0; i < SessionStore::kMaxPerUser; ++i) {
        ASSERT_FALSE(store.create(sessionOfUser(4242, ::getpid())).token.empty()) << i;
    }
    const SessionStore::Created over = store.create(sessionOfUser(4242, ::getpid()));
    EXPECT_TRUE(over.full);
    EXPECT_TRUE(over.token.empty());
    // Another user, and root, are not held back by it.
    EXPECT_FALSE(store.create(sessionOfUser(4243, ::getpid())).token.empty());
    for (std::size_t i = 0; i <= SessionStore::kMaxPerUser; ++i) {
        ASSERT_FALSE(store.create(sessionOfUser(0, ::getpid())).token.empty()) << i;
    }
    // A destroyed one makes room; so do those whose creator has ended, found at the cap.
    SessionStore ending;
    std::string last;
    for (std::size_t i = 0; i < SessionStore::kMaxPerUser; ++i) {
        last = ending.create(sessionOfUser(4242, i == 0 ? ::getpid() : endedChild(true))).token;
    }
    EXPECT_TRUE(ending.destroy(last));
    EXPECT_FALSE(ending.create(sessionOfUser(4242, ::getpid())).token.empty());
    EXPECT_FALSE(ending.create(sessionOfUser(4242, ::getpid())).token.empty());
}

} // namespace
