// authd's password checks under a guessing user: a failed check delays only the user who
// asked (their other dialogs wait their turn), and a few failed dialogs in a short time
// refuse that user's dialogs for a while, but never another user's.

#include "AuthorizationWorldTest.h"
#include "BackgroundClient.h"
#include "ClientReport.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>

#include <chrono>
#include <thread>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

class AuthdPasswordChecks : public AuthorizationWorldTest {
protected:
    std::string wrongAnswers(int count) const {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += "submit " + fWorld->admin().name + " guess-" + std::to_string(i) + "\n";
        }
        return lines;
    }

    // `who` asks for the administrators' right on a new authorization; the status.
    std::string ask(const TestUser& who);
};

std::string askForTheRight() {
    AuthorizationRef a = nullptr;
    AuthorizationCreate(nullptr, nullptr, 0, &a);
    return statusText(copyRight(kAuthorizationRightExecute, kAsk, a));
}

// Whether a thread of `pid` waits in select, as PAM's fail delay does.
bool inFailDelay(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    bool waiting = false;
    while (dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
        const long call = std::atol(
            AuthorizationWorld::readFile(tasks + "/" + entry->d_name + "/syscall").c_str());
#ifdef SYS_select
        waiting = waiting || call == SYS_select;
#endif
        waiting = waiting || call == SYS_pselect6;
    }
    if (folder != nullptr) {
        ::closedir(folder);
    }
    return waiting;
}

std::string AuthdPasswordChecks::ask(const TestUser& who) {
    return runReporting(world(), who, askForTheRight);
}

TEST_F(AuthdPasswordChecks, AFailedCheckDelaysOnlyItsRequester) {
    // A minute's delay after a wrong password, far beyond the wait for the other's answer.
    AuthorizationWorld::writeFile(world().pamFolder() + "/authd-slow",
                                  "auth     required pam_faildelay.so delay=60000000\n"
                                  "auth     required pam_unix.so nodelay\n"
                                  "account  required pam_unix.so\n",
                                  0644);
    world().startAuthd({"--pam-service", "authd-slow"});
    world().setAgentAnswers(wrongAnswers(1));
    BackgroundClient guesser(world(), world().user(), askForTheRight);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Another process's thread has no event to wait on.
    while (!inFailDelay(world().authdPid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(inFailDelay(world().authdPid())) << world().authdLog();

    // The guesser's next dialog, with the right password this time, waits its turn behind
    // the delay; the administrator's own request does not.
    world().answerWithAdministrator();
    BackgroundClient nextGuess(world(), world().user(), askForTheRight);
    while (world().dialogsShown() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(world().dialogsShown(), 2u) << world().authdLog();
    BackgroundClient administrator(world(), world().admin(), askForTheRight);
    EXPECT_EQ(administrator.reportWithin(30s), "0") << world().authdLog();
    EXPECT_TRUE(guesser.running()) << "the guesser's delay was over";
    EXPECT_TRUE(nextGuess.running()) << "the guesser's next dialog did not wait its turn";
}

TEST_F(AuthdPasswordChecks, FailedDialogsCoolTheirRequesterOffButNoOtherUser) {
    world().startAuthd({"--cooling-off", "2"});
    const TestUser& user = world().user();
    world().setAgentAnswers(wrongAnswers(3));
    for (int dialog = 0; dialog < 3; ++dialog) {
        EXPECT_EQ(ask(user), statusText(errAuthorizationDenied)) << "dialog " << dialog;
    }
    EXPECT_EQ(world().dialogsShown(), 3u);
    EXPECT_NE(world().authdLog().find("3 failed dialogs for " + user.name), std::string::npos)
        << world().authdLog();

    // The user is refused without a dialog, and says so in the log.
    world().answerWithAdministrator();
    EXPECT_EQ(ask(user), statusText(errAuthorizationDenied));
    EXPECT_EQ(world().dialogsShown(), 3u);
    EXPECT_NE(world().authdLog().find("no dialog for " + user.name + ", cooling off"),
              std::string::npos)
        << world().authdLog();
    // The guesses named the administrator, who still gets their own dialog.
    EXPECT_EQ(ask(world().admin()), "0");
    EXPECT_EQ(world().dialogsShown(), 4u);

    // Nothing but time ends the cooling-off.
    std::this_thread::sleep_for(2100ms);
    EXPECT_EQ(ask(user), "0");
    EXPECT_EQ(world().dialogsShown(), 5u);
}

} // namespace
