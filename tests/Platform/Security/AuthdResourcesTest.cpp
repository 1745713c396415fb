// authd under a user's attack on its resources, as a probe made it: idle connections by
// the thousand, every descriptor taken, a dialog whose agent its user stopped, a task limit.
// Throughout, another user is answered and an authorization made before survives.

#include "AuthorizationWorldTest.h"
#include "BackgroundClient.h"
#include "ClientReport.h"
#include "ProcessChannel.h"

#include "Security/Internal/AuthMessage.h"
#include "Security/Internal/AuthProtocol.h"
#include "UserConnections.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr auto kGenerous = 30s;

// A field of /proc/PID/status ("Threads", say); -1 when there is none.
long statusField(pid_t pid, const std::string& name) {
    const std::string status =
        AuthorizationWorld::readFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 2);
}

long openDescriptors(pid_t pid) {
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    long count = 0;
    while (dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return count;
}

// User and system time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    const std::string stat = AuthorizationWorld::readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return user + system;
}

// The state of another process has no event to wait on: it is looked at until it holds.
bool eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A raw connection to authd that sends nothing; -1 when none is had within `patience`.
int connectIdle(const std::string& path, std::chrono::milliseconds patience) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // connect waits this long for room in the listener's backlog.
    const timeval wait{0, static_cast<suseconds_t>(patience.count() * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Connections that authd has not closed.
int stillOpen(const std::vector<int>& connections) {
    int open = 0;
    for (const int fd : connections) {
        pollfd look{fd, POLLIN, 0};
        open += ::poll(&look, 1, 0) == 0 ? 1 : 0;
    }
    return open;
}

void closeAll(std::vector<int>& connections) {
    for (const int fd : connections) {
        ::close(fd);
    }
    connections.clear();
}

// The administrator's own authorization, granted a right through a dialog before the
// attack, and used again (that right, and a new authorization) when the test says so. Its
// report: the three statuses.
class Holder {
public:
    explicit Holder(const AuthorizationWorld& world)
        : fClient(world, world.admin(), [this] {
              AuthorizationRef a = nullptr;
              AuthorizationExternalForm form{};
              OSStatus status = AuthorizationCreate(nullptr, nullptr, 0, &a);
              if (status == 0) {
                  status = copyRight(kAuthorizationRightExecute, kAsk, a);
              }
              std::string text = statusText(status);
              AuthorizationMakeExternalForm(a, &form);
              fToken.send(std::string(form.bytes, sizeof(form.bytes)));
              fGo.receive();
              AuthorizationRef other = nullptr;
              text += " " + statusText(copyRight(kAuthorizationRightExecute, 0, a)) + " " +
                      statusText(AuthorizationCreate(nullptr, nullptr, 0, &other));
              return text;
          }) {}

    // Its token, once its right is granted.
    std::string token() const { return fToken.receive(kAuthorizationExternalFormLength); }
    // Uses it again; its report, or nullopt when the administrator was not answered.
    std::optional<std::string> useAgain() {
        fGo.send();
        return fClient.reportWithin(kGenerous);
    }

private:
    ProcessChannel fToken;
    ProcessChannel fGo;
    BackgroundClient fClient;
};

void limitDescriptors(rlim_t count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = count;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

class AuthdResources : public AuthorizationWorldTest {
protected:
    void SetUp() override {
        AuthorizationWorldTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        fWorld->answerWithAdministrator();
    }
    pid_t authd() const { return fWorld->authdPid(); }
};

TEST_F(AuthdResources, OneUsersIdleConnectionsLeaveTheOthersAnswered) {
    constexpr int kAttack = 1100;
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    if (own.rlim_max < kAttack + 64) {
        GTEST_SKIP() << "a user may not open " << kAttack << " descriptors here";
    }
    // The descriptors systemd gives a service: fewer than the attack's connections.
    world().startAuthd({}, [] { limitDescriptors(1024); });
    Holder holder(world());
    ASSERT_EQ(holder.token().size(), kAuthorizationExternalFormLength) << world().authdLog();

    ProcessChannel attacking;
    ProcessChannel stop;
    BackgroundClient attacker(world(), world().user(), [&] {
        // As many descriptors as the attacker may have.
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::vector<int> connections;
        for (int i = 0; i < kAttack; ++i) {
            if (const int fd = connectIdle(world().socketPath(), 1000ms); fd >= 0) {
                connections.push_back(fd);
            }
        }
        attacking.send();
        stop.receive();
        return "opened=" + std::to_string(connections.size()) +
               " held=" + std::to_string(stillOpen(connections));
    });
    ASSERT_EQ(attacking.receive(), "x");

    EXPECT_EQ(holder.useAgain(), "0 0 0") << world().authdLog();
    stop.send();
    const auto report = attacker.reportWithin(kGenerous);
    ASSERT_TRUE(report) << "the attacker did not end";
    int opened = 0;
    int held = 0;
    ASSERT_EQ(std::sscanf(report->c_str(), "opened=%d held=%d", &opened, &held), 2) << *report;
    EXPECT_EQ(opened, kAttack);
    // Still during the attack: authd held some of the attacker's connections, and no more
    // than one user may.
    EXPECT_GT(held, 0);
    EXPECT_LE(held, Platform::Security::UserConnections::kMaxPerUser);
}

TEST_F(AuthdResources, ASetUserIDRootProgramCountsForTheUserWhoStartedIt) {
    // Root's own connections are not limited; a user's set-user-ID root program (such as
    // the trampoline) is no way round the user's limit.
    const std::string connector = world().installProgram(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-idle-connector"),
        "idle-connector", 04755);
    constexpr int kShare = Platform::Security::UserConnections::kMaxPerUser;
    const int held = world().runAs(world().user(), [&] {
        const std::string count = std::to_string(kShare + 8);
        const std::string until = std::to_string(kShare);
        ::execl(connector.c_str(), connector.c_str(), world().socketPath().c_str(), count.c_str(),
                until.c_str(), nullptr);
        return 255;
    });
    EXPECT_EQ(held, kShare);
}

TEST_F(AuthdResources, WithEveryDescriptorTakenTheListenerRestsAndNoAuthorizationEnds) {
    constexpr long kDescriptors = 64;
    world().startAuthd({}, [] { limitDescriptors(kDescriptors); });
    Holder holder(world());
    const std::string token = holder.token();
    ASSERT_EQ(token.size(), kAuthorizationExternalFormLength) << world().authdLog();

    // Root is not limited: its idle connections take every descriptor authd may have.
    std::vector<int> connections;
    for (int i = 0; i < 2 * kDescriptors; ++i) {
        if (const int fd = connectIdle(world().socketPath(), 100ms); fd >= 0) {
            connections.push_back(fd);
        }
    }
    ASSERT_TRUE(eventually([&] { return openDescriptors(authd()) >= kDescriptors; }))
        << openDescriptors(authd()) << " descriptors";

    // A listener that fails accept in a loop would use the whole second.
    const long before = cpuTicks(authd());
    std::this_thread::sleep_for(1s);
    EXPECT_LT(cpuTicks(authd()) - before, ::sysconf(_SC_CLK_TCK) / 4);

    // A request served now cannot open anything to look at the creators: the authorization
    // is still there.
    using Platform::Security::AuthMessage;
    const AuthMessage validate{Platform::Security::kRequestValidate, {token}};
    ASSERT_TRUE(validate.send(connections.front()));
    const auto reply = AuthMessage::receive(connections.front());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, errAuthorizationSuccess);

    closeAll(connections);
    EXPECT_EQ(holder.useAgain(), "0 0 0") << world().authdLog();
}

// The process of the agent that authd started, once it shows.
pid_t agentOf(pid_t authd, const std::string& executable) {
    pid_t found = -1;
    eventually([&] {
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
            const pid_t pid = std::atoi(entry->d_name);
            const std::string cmdline =
                AuthorizationWorld::readFile("/proc/" + std::to_string(pid) + "/cmdline");
            if (pid > 0 && statusField(pid, "PPid") == authd && cmdline.c_str() == executable) {
                found = pid;
            }
        }
        if (proc != nullptr) {
            ::closedir(proc);
        }
        return found > 0;
    });
    return found;
}

TEST_F(AuthdResources, AnAgentStoppedByItsUserIsEndedAndTheRequestRefused) {
    const std::string agent = world().installProgram(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-silent-agent"), "silent-agent",
        0711);
    world().startAuthd({"--agent", agent, "--dialog-timeout", "1"});
    BackgroundClient client(world(), world().user(), [] {
        AuthorizationRef a = nullptr;
        AuthorizationCreate(nullptr, nullptr, 0, &a);
        return statusText(copyRight(kAuthorizationRightExecute, kAsk, a));
    });
    const pid_t stopped = agentOf(authd(), agent);
    ASSERT_GT(stopped, 0) << world().authdLog();
    EXPECT_EQ(world().runAs(world().user(), [&] { return ::kill(stopped, SIGSTOP) == 0 ? 0 : 1; }),
              0);

    EXPECT_EQ(client.reportWithin(kGenerous), statusText(errAuthorizationDenied))
        << world().authdLog();
    // Killed and reaped before the answer went.
    EXPECT_NE(statusField(stopped, "PPid"), authd());
    EXPECT_NE(world().authdLog().find("went unanswered"), std::string::npos) << world().authdLog();
}

TEST_F(AuthdResources, AThreadThatCannotStartRefusesOnlyItsRequest) {
    // A task limit binds only a process whose real user is not root and that may not
    // raise its limits: authd keeps its effective root, as a set-user-ID program would.
    constexpr rlim_t kTasks = 4;
    const uid_t owner = 64200 + static_cast<uid_t>(::getpid() % 700);
    world().startAuthd({}, [owner] {
        const rlimit tasks{kTasks, kTasks};
        if (::prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE) != 0 ||
            ::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &tasks) != 0 || ::setresuid(owner, 0, 0) != 0) {
            ::_exit(127);
        }
    });
    Holder holder(world());
    ASSERT_EQ(holder.token().size(), kAuthorizationExternalFormLength) << world().authdLog();

    // Idle connections take the threads that are left, one more at a time, until a
    // request of the user's finds none.
    std::vector<int> idle;
    std::string refused;
    for (rlim_t i = 0; i <= kTasks && refused != statusText(errAuthorizationInternal); ++i) {
        idle.push_back(connectIdle(world().socketPath(), 1000ms));
        refused = runReporting(world(), world().user(), [] {
            AuthorizationRef a = nullptr;
            return statusText(AuthorizationCreate(nullptr, nullptr, 0, &a));
        });
    }
    EXPECT_EQ(refused, statusText(errAuthorizationInternal));
    EXPECT_EQ(::waitpid(authd(), nullptr, WNOHANG), 0) << world().authdLog();
    EXPECT_NE(world().authdLog().find("no thread for a request"), std::string::npos)
        << world().authdLog();

    // Their threads end with them, and leave room again.
    closeAll(idle);
    ASSERT_TRUE(eventually(
        [&] { return statusField(authd(), "Threads") <= static_cast<long>(kTasks) - 2; }));
    EXPECT_EQ(holder.useAgain(), "0 0 0") << world().authdLog();
}

} // namespace
