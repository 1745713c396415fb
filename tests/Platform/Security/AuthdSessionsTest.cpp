// authd's authorizations under attack by another user, as a probe made it: one user holding
// as many as it may from a process with many threads while another asks; a socket whose
// connecting process ended and whose process ID now names a child of the creator; a
// stranger holding another user's token.

#include "AuthorizationWorldTest.h"
#include "BackgroundClient.h"
#include "ClientReport.h"
#include "HeldAuthorization.h"
#include "ProcessChannel.h"

#include "Security/Internal/AuthMessage.h"
#include "Security/Internal/AuthProtocol.h"
#include "SessionStore.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <gtest/gtest.h>

#include <linux/sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace TestSupport;
using namespace std::chrono_literals;
using Platform::Security::AuthMessage;
using Platform::Security::SessionStore;

namespace {

constexpr auto kGenerous = 30s;

int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A request for `right` with flags 0 under `token`, as the client library sends it.
AuthMessage copyRightsRequest(const std::string& token, const std::string& right) {
    AuthMessage request{Platform::Security::kRequestCopyRights, {token, "0", ""}};
    request.fields.resize(3 + Platform::Security::kDisplayVariableCount);
    request.fields.push_back(right);
    return request;
}

// Idle threads, as many as asked, until the object goes.
class IdleThreads {
public:
    explicit IdleThreads(int count) {
        for (int i = 0; i < count; ++i) {
            fThreads.emplace_back([this] { fQuit.receive(1); });
        }
    }
    ~IdleThreads() {
        fQuit.send(std::string(fThreads.size(), 'q'));
        for (auto& thread : fThreads) {
            thread.join();
        }
    }

private:
    ProcessChannel fQuit;
    std::vector<std::thread> fThreads;
};

class AuthdUnderAnotherUser : public AuthorizationWorldTest {};

TEST_F(AuthdUnderAnotherUser, AUserAtTheCapLeavesAnotherAnsweredAtOnce) {
    ProcessChannel atCap;
    ProcessChannel stop;
    BackgroundClient attacker(world(), world().user(), [&] {
        // Each thread makes the creator's /proc/PID/stat slower to read.
        const IdleThreads threads(1000);
        std::vector<AuthorizationRef> held;
        OSStatus refusal = 0;
        for (std::size_t i = 0; i <= SessionStore::kMaxPerUser && refusal == 0; ++i) {
            AuthorizationRef a = nullptr;
            refusal = AuthorizationCreate(nullptr, nullptr, 0, &a);
            if (refusal == 0) {
                held.push_back(a);
            }
        }
        atCap.send("x");
        // At the cap, and asking for more all along.
        int beyond = 0;
        while (!stop.arrived()) {
            AuthorizationRef more = nullptr;
            beyond += AuthorizationCreate(nullptr, nullptr, 0, &more) == 0 ? 1 : 0;
            copyRight("test.allow", 0, held.front());
        }
        return "held=" + std::to_string(held.size()) + " refusal=" + statusText(refusal) +
               " beyond=" + std::to_string(beyond);
    });
    ASSERT_EQ(atCap.receive(1), "x") << world().authdLog();

    const std::string slowest = runReporting(world(), world().admin(), [] {
        auto worst = std::chrono::steady_clock::duration::zero();
        for (int i = 0; i < 5; ++i) {
            const auto began = std::chrono::steady_clock::now();
            AuthorizationRef a = nullptr;
            if (AuthorizationCreate(nullptr, nullptr, 0, &a) != 0 ||
                copyRight("test.allow", 0, a) != 0) {
                return std::string("refused");
            }
            worst = std::max(worst, std::chrono::steady_clock::now() - began);
            AuthorizationFree(a, kAuthorizationFlagDestroyRights);
        }
        return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(worst).count());
    });
    ASSERT_NE(slowest, "refused") << world().authdLog();
    EXPECT_LT(std::atol(slowest.c_str()), 50000) << "µs for the slowest of five";

    stop.send("x");
    EXPECT_EQ(attacker.reportWithin(kGenerous),
              "held=" + std::to_string(SessionStore::kMaxPerUser) +
                  " refusal=" + statusText(errAuthorizationDenied) + " beyond=0")
        << world().authdLog();
    EXPECT_NE(world().authdLog().find(world().user().name + " holds " +
                                      std::to_string(SessionStore::kMaxPerUser) +
                                      " authorizations already"),
              std::string::npos);
    // Its creator gone, what it held counts no more.
    EXPECT_EQ(runReporting(world(), world().user(),
                           [] {
                               AuthorizationRef a = nullptr;
                               return statusText(AuthorizationCreate(nullptr, nullptr, 0, &a));
                           }),
              "0")
        << world().authdLog();
}

// The creator: the user's process, which may take root's rights back for one thing alone
// (its saved user ID is root's): starting a child under a process ID of the test's choice.
class ReusingCreator {
public:
    explicit ReusingCreator(const AuthorizationWorld& world) {
        // The child the creator starts waits on it.
        if (::pipe2(fChildQuit, O_CLOEXEC) != 0) {
            return;
        }
        fPid = ::fork();
        if (fPid == 0) {
            ::_exit(run(world));
        }
    }
    ~ReusingCreator() {
        ::close(fChildQuit[0]);
        ::close(fChildQuit[1]);
        fCommand.send("q\n");
        if (fPid > 0) {
            ::waitpid(fPid, nullptr, 0);
        }
    }
    ReusingCreator(const ReusingCreator&) = delete;
    ReusingCreator& operator=(const ReusingCreator&) = delete;

    // Its token once it holds the administrators' right, or what went wrong.
    std::string token() const { return fReport.receive(kAuthorizationExternalFormLength); }
    // Starts a child of its own as `pid`; "ok", or the error.
    std::string startChildAs(pid_t pid) const {
        fCommand.send(std::to_string(pid) + "\n");
        return fReport.receive(2);
    }

private:
    int run(const AuthorizationWorld& world) const {
        const TestUser& user = world.user();
        for (const auto& [name, value] : world.clientEnvironment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        if (::setgroups(1, &user.gid) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, 0) != 0) {
            return 1;
        }
        AuthorizationRef a = nullptr;
        AuthorizationExternalForm form{};
        if (AuthorizationCreate(nullptr, nullptr, 0, &a) != 0 ||
            copyRight(kAuthorizationRightExecute, kAsk, a) != 0 ||
            AuthorizationMakeExternalForm(a, &form) != 0) {
            fReport.send(std::string(kAuthorizationExternalFormLength, '!'));
            return 2;
        }
        fReport.send(std::string(form.bytes, sizeof(form.bytes)));
        pid_t wanted = static_cast<pid_t>(std::atol(fCommand.receiveLine().c_str()));
        clone_args args{};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
        args.set_tid_size = 1;
        if (::seteuid(0) != 0) {
            fReport.send("no");
            return 3;
        }
        const long child = ::syscall(SYS_clone3, &args, sizeof(args));
        if (child == 0) {
            ::close(fChildQuit[1]);
            char byte = 0;
            (void)!::read(fChildQuit[0], &byte, 1);
            ::_exit(0);
        }
        const bool back = ::seteuid(user.uid) == 0;
        fReport.send(child == wanted && back ? "ok" : "no");
        // Until the test is done.
        fCommand.receive(1);
        ::close(fChildQuit[1]);
        ::waitpid(static_cast<pid_t>(child), nullptr, 0);
        return 0;
    }

    ProcessChannel fReport;
    ProcessChannel fCommand;
    int fChildQuit[2] = {-1, -1};
    pid_t fPid = -1;
};

TEST_F(AuthdUnderAnotherUser, ASocketWhoseProcessEndedIsRefusedAfterItsIdNamesTheCreatorsChild) {
    world().answerWithAdministrator();
    ReusingCreator creator(world());
    const std::string token = creator.token();
    ASSERT_EQ(token.size(), kAuthorizationExternalFormLength);
    ASSERT_NE(token.find_first_not_of('!'), std::string::npos) << world().authdLog();

    // The connecting process hands its socket to its child and ends; its ID is freed.
    ProcessChannel endedPid;
    ProcessChannel go;
    ProcessChannel answer;
    const std::string socket = world().socketPath();
    ASSERT_EQ(world().runAs(world().user(),
                            [&] {
                                const int connection = connectTo(socket);
                                if (connection < 0) {
                                    return 1;
                                }
                                if (::fork() == 0) {
                                    const std::string presented = go.receive(token.size());
                                    const AuthMessage request =
                                        copyRightsRequest(presented, kAuthorizationRightExecute);
                                    const auto sent = request.send(connection);
                                    const auto reply =
                                        sent.isError()
                                            ? Platform::ErrorOr<AuthMessage>(sent.error())
                                            : AuthMessage::receive(connection);
                                    answer.send((reply ? statusText(reply->code) : "none") + "\n");
                                    ::_exit(0);
                                }
                                endedPid.send(std::to_string(::getpid()) + "\n");
                                return 0;
                            }),
              0);
    const std::string pid = endedPid.receiveLine();
    // The ended process's ID now names a child of the creator.
    ASSERT_EQ(creator.startChildAs(static_cast<pid_t>(std::atol(pid.c_str()))), "ok") << pid;
    go.send(token);
    const std::string status = answer.receiveLine();
    // Refused either way: ended since it connected, or already before authd accepted it.
    const bool ended =
        status == statusText(errAuthorizationDenied) &&
        world().authdLog().find("which has ended since it connected: refused") != std::string::npos;
    const bool untied =
        status == statusText(errAuthorizationInternal) &&
        world().authdLog().find("could not be tied to its connection") != std::string::npos;
    EXPECT_TRUE(ended || untied) << status << "\n" << world().authdLog();
}

TEST_F(AuthdUnderAnotherUser, AnotherUserWithTheTokenMayNeitherUseNorDestroyIt) {
    HeldAuthorization held(world(), world().user(), [](AuthorizationRef) { return ""; });
    const AuthorizationExternalForm form = held.form();
    world().answerWithAdministrator();
    const std::string stranger = runReporting(world(), world().admin(), [&] {
        AuthorizationRef a = nullptr;
        if (AuthorizationCreateFromExternalForm(&form, &a) != 0) {
            return std::string("no reference");
        }
        // One after the other: the operands of + are evaluated in no fixed order.
        std::string statuses = statusText(copyRight("test.allow", 0, a));
        statuses += " " + statusText(copyRight(kAuthorizationRightExecute, kAsk, a));
        return statuses + " " + statusText(AuthorizationFree(a, kAuthorizationFlagDestroyRights));
    });
    const std::string denied = statusText(errAuthorizationDenied);
    EXPECT_EQ(stranger, denied + " " + denied + " " + denied) << world().authdLog();
    EXPECT_EQ(world().dialogsShown(), 0u);
    // The creator's authorization still works, for another process of its user too.
    EXPECT_EQ(runReporting(world(), world().user(),
                           [&] {
                               AuthorizationRef a = nullptr;
                               const std::string created =
                                   statusText(AuthorizationCreateFromExternalForm(&form, &a));
                               return created + " " + statusText(copyRight("test.allow", 0, a));
                           }),
              "0 0");
    EXPECT_EQ(held.finish(), 0);
}

} // namespace
