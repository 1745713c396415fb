// AuthorizationExecuteWithPrivileges through the private set-user-ID trampoline: the tool
// runs as root exactly when an administrator's password was given; every refusal leaves
// nothing running. Clients run as the test users.

#include "AuthorizationWorldTest.h"
#include "BackgroundClient.h"
#include "ClientReport.h"
#include "DialogHold.h"
#include "HeldAuthorization.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>
#include <System/FileDescriptor.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace TestSupport;
using Platform::FileDescriptor;

namespace {

// Checks privileged execution from both ends: the status the client gets back, and what the tool
// itself reports and leaves on disk. SetUp installs a trusted copy of the test tool. A test then
// scripts the password dialog through world(), runs a client with execute(), and compares the
// single line of text it returns. The marker file ties the two ends together, because the tool
// creates it when it runs and toolRan() looks for it from outside the client. The dialog count and
// authd's log tell a refusal made before asking from one made after. Answers have to be scripted
// before the client starts.
class PrivilegedExecutionTest : public AuthorizationWorldTest {
protected:
    void SetUp() override {
        AuthorizationWorldTest::SetUp();
        // A skip in the base class returns only from the base's SetUp, so this one has to stop by
        // itself before it uses fWorld.
        if (IsSkipped()) {
            return;
        }
        fTool = fWorld->installProgram(
            AuthorizationWorld::buildPath("tests/Platform/Security/authd-test-tool"), "tool");
        // A tool needs a rule that names it. RulesAndTrustedFilesThatOthersCouldChangeTrustNothing
        // takes this rule away and expects a copy of the tool to be refused without a dialog.
        fWorld->trustTool(fTool);
        fMarker = fWorld->folder() + "/tool-ran";
    }
    // Nothing removes the marker, so within one test this stays true after the first run. A check
    // that nothing ran must therefore come before any run that is meant to succeed.
    bool toolRan() const { return ::access(fMarker.c_str(), F_OK) == 0; }

    // As `who`: starts `tool` with privileges, talks to it over the stream, waits for it.
    // "status=S" and, when it ran, "line=FIRST LINE|echo=ECHO|exit=N"; after a refusal,
    // whether a child was left ("children=none").
    // With `form`, under that authorization (another process's) instead of one of its own.
    std::string execute(const TestUser& who, const std::string& tool,
                        const std::map<std::string, std::string>& environment = {},
                        const AuthorizationExternalForm* form = nullptr) {
        const std::string marker = "mark=" + fMarker;
        return runReporting(
            world(), who,
            [&] {
                AuthorizationRef a = nullptr;
                // With `form` the client joins an authorization that another process created and
                // still holds. Without it, each call starts from a new one that has no rights yet.
                if ((form == nullptr ? AuthorizationCreate(nullptr, nullptr, 0, &a)
                                     : AuthorizationCreateFromExternalForm(form, &a)) != 0) {
                    return std::string("create failed");
                }
                // The list holds only the arguments after the program's name and ends with a null
                // pointer, so the tool counts argc=3. The exit status 5 differs from the tool's
                // default of 0, which shows that the argument arrived and that the status came
                // back from the tool.
                char* arguments[] = {const_cast<char*>("exit=5"), const_cast<char*>(marker.c_str()),
                                     nullptr};
                FILE* stream = nullptr;
                const OSStatus status =
                    AuthorizationExecuteWithPrivileges(a, tool.c_str(), 0, arguments, &stream);
                std::string text = "status=" + statusText(status);
                if (status != 0) {
                    // waitpid fails with ECHILD only when the process has no children at all. A
                    // result of 0 (a child still runs) or a pid (a child had ended but was not
                    // reaped) both count as "left". This holds only while the client starts no
                    // other children of its own.
                    const bool none = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
                    text += none ? " children=none" : " children=left";
                    // Expected texts for a refusal never contain "stream=set", so a stream handed
                    // out together with an error fails the comparison.
                    text += stream == nullptr ? "" : " stream=set";
                } else {
                    text += talk(stream);
                }
                // An authorization taken from `form` belongs to the process that made it, so only
                // this reference to it is released. Destroying the rights is left for an
                // authorization this client created itself.
                AuthorizationFree(a, form == nullptr ? kAuthorizationFlagDestroyRights
                                                     : kAuthorizationFlagDefaults);
                return text;
            },
            environment);
    }

    // Reads the tool's report, sends a line, half-closes, reads the echo, closes, waits.
    static std::string talk(FILE* stream) {
        char line[1024] = {};
        if (std::fgets(line, sizeof(line), stream) == nullptr) {
            return " no line";
        }
        std::fputs("ping\n", stream);
        // The line must leave stdio's buffer before the sending side is shut down, or the tool
        // would never get it. The shutdown gives the tool end of file, which ends its copy loop
        // and lets it exit; without it the waitpid below could wait forever. The receiving side
        // stays open for the echo.
        std::fflush(stream);
        ::shutdown(::fileno(stream), SHUT_WR);
        char echo[64] = {};
        // fgets keeps the newline, which is why the expected texts contain "echo=ping\n".
        const bool echoed = std::fgets(echo, sizeof(echo), stream) != nullptr;
        std::fclose(stream);
        std::string first(line);
        // Strips the trailing newline. Should the line hold nothing else, find_last_not_of returns
        // npos, npos + 1 wraps to 0, and the whole string is erased.
        first.erase(first.find_last_not_of('\n') + 1);
        // For "pid=123 uid=0,0,0 ..." atoi starts after "pid=" and stops at the space, giving 123.
        // The returned text starts after that space, at "uid=", because the pid differs from run
        // to run and cannot be compared.
        const pid_t pid = std::atoi(first.c_str() + std::strlen("pid="));
        int status = 0;
        // Waits for the pid the tool reported about itself. This succeeds only if the tool is the
        // client's own child; otherwise waitpid returns -1 and the text ends in "exit=?".
        const pid_t waited = ::waitpid(pid, &status, 0);
        return "|line=" + first.substr(first.find(' ') + 1) +
               "|echo=" + (echoed ? std::string(echo) : "none") + "|exit=" +
               (waited == pid && WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "?");
    }

    std::string fTool;
    std::string fMarker;
};

// What the tool prints after its pid: real, effective and saved ids all 0, one supplementary group
// which is 0, its authorization handed back (reference=0), and an environment of exactly two
// names. The comparison is exact, so a single variable leaking through from the caller fails it.
constexpr const char* kAsRoot = "uid=0,0,0 gid=0,0,0 groups=1:0 reference=0 argc=3 "
                                "env=PATH,AUTHD_SOCKET";

TEST_F(PrivilegedExecutionTest, WithAnAdministratorsPasswordTheToolRunsAsRootOnTheStream) {
    world().answerWithAdministrator();
    // The administrator is asked like the ordinary user: being in that account does not replace
    // the password. Every execute() uses a new authorization, so the two runs show two dialogs.
    for (const TestUser* who : {&world().user(), &world().admin()}) {
        EXPECT_EQ(execute(*who, fTool),
                  std::string("status=0|line=") + kAsRoot + "|echo=ping\n|exit=5")
            << who->name;
    }
    EXPECT_TRUE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 2u);
    // The dialog names the tool that runs.
    EXPECT_NE(world().authdLog().find("system.privilege.admin (" + fTool + ")"), std::string::npos)
        << world().authdLog();
}

TEST_F(PrivilegedExecutionTest, WhatRunsIsTheToolAsItWasWhenTheDialogShowed) {
    // The tool is the user's own file, as the helper tool's copy is before its repair, and
    // the user rewrites it in place (same file) while the administrator reads the dialog.
    const TestUser& user = world().user();
    const std::string tool = world().folder() + "/home/" + user.name + "/tool";
    const std::string payload = AuthorizationWorld::readFile(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-test-payload"));
    std::filesystem::copy_file(fTool, tool);
    ASSERT_EQ(::chown(tool.c_str(), user.uid, user.gid), 0);
    struct stat before {};
    ASSERT_EQ(::stat(tool.c_str(), &before), 0);
    DialogHold hold(world(), user, [&] {
        // O_TRUNC without O_CREAT rewrites the existing file and keeps its inode, so neither the
        // path nor the inode number shows that the contents changed.
        const int fd = ::open(tool.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        (void)!::write(fd, payload.data(), payload.size());
        ::close(fd);
    });
    world().setAgentAnswers(hold.answer() + "\nsubmit " + world().admin().name + " " +
                            world().admin().password);
    // The copy's own folder is the user's: it is handed to the tool for a self-repair.
    EXPECT_EQ(execute(user, tool), std::string("status=0|line=") + kAsRoot +
                                       ",AUTHD_PRIVILEGED_TOOL_FOLDER_FD|echo=ping\n|exit=5");
    EXPECT_EQ(hold.finish(), 0);
    EXPECT_EQ(world().dialogsShown(), 1u);
    // These checks show that the rewrite really took place, in the same inode and with the
    // payload's bytes. Without them the test could pass with the file unchanged. The payload would
    // have left its mark beside the path it was started by.
    struct stat after {};
    ASSERT_EQ(::stat(tool.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(AuthorizationWorld::readFile(tool), payload);
    EXPECT_FALSE(std::filesystem::exists(tool + ".ran-as-0"));
    EXPECT_TRUE(toolRan());
}

TEST_F(PrivilegedExecutionTest, AnotherProcessWithTheTokenOfAnAuthenticatedOneAsksAgain) {
    world().answerWithAdministrator();
    HeldAuthorization held(world(), world().user(), [](AuthorizationRef a) {
        return statusText(copyRight(kAuthorizationRightExecute, kAsk, a));
    });
    // The holder has passed its own dialog by now, which is the first of the two counted below.
    // Had its right travelled with the token, the second process would get status 0 and no second
    // dialog.
    ASSERT_EQ(held.report(), "0");
    world().setAgentAnswers("cancel");
    EXPECT_EQ(execute(world().user(), fTool, {}, &held.form()),
              "status=" + statusText(errAuthorizationCanceled) + " children=none");
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 2u);
    EXPECT_EQ(held.finish(), 0);
}

TEST_F(PrivilegedExecutionTest, AnotherUsersFailedDialogsWithTheTokenCountAgainstThemAlone) {
    // Through the trampoline (root) another user may still ask with the token, and fail.
    HeldAuthorization held(world(), world().user(), [](AuthorizationRef) { return ""; });
    const TestUser& stranger = world().admin();
    world().setAgentAnswers("submit " + stranger.name + " a\nsubmit " + stranger.name +
                            " b\nsubmit " + stranger.name + " c");
    // Each of the first three rounds shows a dialog that ends in denial. The fourth gets the same
    // status with no dialog, so the count stays at 3 and only the log tells the two kinds of
    // refusal apart.
    for (int dialog = 0; dialog < 4; ++dialog) {
        EXPECT_EQ(execute(stranger, fTool, {}, &held.form()),
                  "status=" + statusText(errAuthorizationDenied) + " children=none")
            << "dialog " << dialog;
    }
    EXPECT_EQ(world().dialogsShown(), 3u);
    EXPECT_NE(world().authdLog().find("no dialog for " + stranger.name + ", cooling off"),
              std::string::npos)
        << world().authdLog();
    // The token's owner is not cooled off by them.
    world().answerWithAdministrator();
    EXPECT_EQ(execute(world().user(), fTool),
              std::string("status=0|line=") + kAsRoot + "|echo=ping\n|exit=5")
        << world().authdLog();
    EXPECT_EQ(held.finish(), 0);
}

TEST_F(PrivilegedExecutionTest, TheTrampolineSpeaksToTheBuiltInServiceAlone) {
    // A socket only root may reach, which the user names to the set-user-ID trampoline.
    const std::string folder = world().folder() + "/root-only";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/socket";
    // The listener is ready before the client starts, so a connection from the trampoline would
    // succeed and wait in the queue until the accept4 below finds it. SOCK_NONBLOCK makes that
    // accept4 fail at once when the queue is empty, instead of blocking.
    const FileDescriptor listener(
        ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    world().setAgentAnswers("cancel");
    // Run in the background so that the wait has a limit: nobody answers on the listener, and a
    // trampoline that connected to it might never report.
    BackgroundClient user(world(), world().user(), [&] {
        AuthorizationRef a = nullptr;
        // The authorization is created while AUTHD_SOCKET still names the world's service. Only
        // afterwards is the variable changed, so the other path is in place just when the
        // trampoline starts.
        if (AuthorizationCreate(nullptr, nullptr, 0, &a) != 0) {
            return std::string("create failed");
        }
        ::setenv("AUTHD_SOCKET", path.c_str(), 1);
        char* arguments[] = {nullptr};
        FILE* stream = nullptr;
        return "status=" + statusText(AuthorizationExecuteWithPrivileges(a, fTool.c_str(), 0,
                                                                         arguments, &stream));
    });
    // Refused by the world's service, whose dialog was canceled.
    EXPECT_EQ(user.reportWithin(std::chrono::seconds(30)),
              "status=" + statusText(errAuthorizationCanceled))
        << world().authdLog();
    EXPECT_EQ(world().dialogsShown(), 1u);
    EXPECT_LT(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), 0)
        << "the trampoline connected to the socket its caller named";
    EXPECT_FALSE(toolRan());
}

TEST_F(PrivilegedExecutionTest, EveryRefusalLeavesNothingRunning) {
    const TestUser& admin = world().admin();
    const TestUser& user = world().user();
    struct Case {
        const char* name;
        std::string answers;
        std::map<std::string, std::string> environment;
        OSStatus expected;
    };
    // The last case gives a correct administrator's password, so its refusal can only come from
    // the empty DISPLAY. The cases share one user, and the test of another user's failed dialogs
    // gets no fourth dialog after three denied ones, so adding denied cases here could change the
    // results of those that follow.
    const std::vector<Case> cases = {
        {"not an administrator",
         "submit " + user.name + " " + user.password,
         {},
         errAuthorizationDenied},
        {"three wrong passwords",
         "submit " + admin.name + " a\nsubmit " + admin.name + " b\nsubmit " + admin.name + " c",
         {},
         errAuthorizationDenied},
        {"cancel", "cancel", {}, errAuthorizationCanceled},
        {"no graphical session",
         "submit " + admin.name + " " + admin.password,
         {{"DISPLAY", ""}},
         errAuthorizationInteractionNotAllowed},
    };
    for (const auto& c : cases) {
        world().setAgentAnswers(c.answers);
        EXPECT_EQ(execute(user, fTool, c.environment),
                  "status=" + statusText(c.expected) + " children=none")
            << c.name;
        EXPECT_FALSE(toolRan()) << c.name;
    }
}

TEST_F(PrivilegedExecutionTest, AToolThatOthersCouldChangeIsRefusedBeforeAnyDialog) {
    world().answerWithAdministrator();
    // Both programs hold the trusted tool's bytes, so their contents give no reason to refuse
    // them. What differs is the group's write permission here and, for the next one, a second name
    // for the same file.
    const std::string writable = world().installProgram(fTool, "writable-tool", 0775);
    const std::string linked = world().folder() + "/linked-tool";
    ASSERT_EQ(::link(world().installProgram(fTool, "tool-with-two-links").c_str(), linked.c_str()),
              0);
    const std::string folder = world().folder() + "/a-folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const std::string& tool : {writable, linked, folder, world().folder() + "/missing"}) {
        EXPECT_EQ(execute(world().user(), tool),
                  "status=" + statusText(errAuthorizationToolExecuteFailure) + " children=none")
            << tool;
    }
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 0u);
}

TEST_F(PrivilegedExecutionTest, ATrampolineThatIsNotSetUserIDRootRefuses) {
    world().answerWithAdministrator();
    // The copy has the trampoline's code but not its set-user-ID bit, so it runs with the user's
    // own rights. AUTHD_TRAMPOLINE makes the client start it in place of the installed one.
    const std::string plain = world().installProgram(world().trampolinePath(), "plain-trampoline");
    EXPECT_EQ(execute(world().user(), fTool, {{"AUTHD_TRAMPOLINE", plain}}),
              "status=" + statusText(errAuthorizationToolExecuteFailure) + " children=none");
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 0u);
}

TEST_F(PrivilegedExecutionTest, TheTrampolineRunDirectlyWantsARealToken) {
    world().answerWithAdministrator();
    const std::string trampoline = world().trampolinePath();
    const std::string tool = fTool;
    const std::string marker = "mark=" + fMarker;
    // Runs the trampoline by hand with `token` (or nothing) on descriptor 3; its exit
    // status and what it reported on descriptor 4.
    const auto runDirectly = [&](const std::optional<std::string>& token) {
        return runReporting(world(), world().user(), [&] {
            int tokenPipe[2];
            int statusPipe[2];
            if (::pipe(tokenPipe) != 0 || ::pipe(statusPipe) != 0) {
                return std::string("pipe failed");
            }
            // Written before the fork, with no reader yet: so few bytes fit in the pipe's buffer,
            // and the write does not block. The write end is then closed, so a reader that wants
            // more than it gets sees end of file instead of waiting.
            if (token) {
                (void)!::write(tokenPipe[1], token->data(), token->size());
            }
            ::close(tokenPipe[1]);
            const pid_t child = ::fork();
            if (child == 0) {
                if (token) {
                    ::dup2(tokenPipe[0], 3);
                } else {
                    ::close(3);
                    ::close(tokenPipe[0]);
                }
                ::dup2(statusPipe[1], 4);
                ::execl(trampoline.c_str(), trampoline.c_str(), tool.c_str(), marker.c_str(),
                        nullptr);
                ::_exit(127);
            }
            ::close(statusPipe[1]);
            ::close(tokenPipe[0]);
            OSStatus reported = 0;
            // The parent has closed its own copy of the write end, so if the trampoline exits
            // without reporting, this read returns 0 and the result is "nothing" instead of a
            // hang.
            const ssize_t got = ::read(statusPipe[0], &reported, sizeof(reported));
            int status = 0;
            ::waitpid(child, &status, 0);
            return "exit=" + std::to_string(WEXITSTATUS(status)) +
                   " reported=" + (got == sizeof(reported) ? statusText(reported) : "nothing");
        });
    };
    EXPECT_EQ(runDirectly(std::nullopt),
              "exit=1 reported=" + statusText(errAuthorizationInvalidRef));
    // An external form is 32 bytes long, so this token has the right length but was never issued.
    // The next is one byte short. Both must end like the missing token, with the invalid-reference
    // status and no dialog.
    EXPECT_EQ(runDirectly(std::string(32, 'x')),
              "exit=1 reported=" + statusText(errAuthorizationInvalidRef));
    EXPECT_EQ(runDirectly(std::string(31, 'x')),
              "exit=1 reported=" + statusText(errAuthorizationInvalidRef));
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 0u);
}

TEST_F(PrivilegedExecutionTest, AServiceThatIsGoneGivesAClearStatus) {
    world().answerWithAdministrator();
    // Two pipes fix the order: the client says on `created` that its authorization exists, the
    // test kills the service, then says so on `killed`. Without them the service could be gone
    // before AuthorizationCreate, and the test would exercise the wrong call.
    int created[2];
    int killed[2];
    ASSERT_EQ(::pipe(created), 0);
    ASSERT_EQ(::pipe(killed), 0);
    const std::string tool = fTool;
    std::string result;
    // runAs returns only when its client has ended, so it is called in a child; the test itself
    // must be free to kill the service in the meantime.
    const pid_t runner = ::fork();
    if (runner == 0) {
        ::close(created[0]);
        ::close(killed[1]);
        const int status = world().runAs(world().user(), [&] {
            AuthorizationRef a = nullptr;
            char byte = 0;
            // Exit status 99 means the preparation failed, and 1 means that privileged execution
            // gave the wrong status or a stream. The last check prints the raw wait status, which
            // tells them apart.
            if (AuthorizationCreate(nullptr, nullptr, 0, &a) != 0 ||
                ::write(created[1], "c", 1) != 1 || ::read(killed[0], &byte, 1) != 1) {
                return 99;
            }
            FILE* stream = nullptr;
            const OSStatus s =
                AuthorizationExecuteWithPrivileges(a, tool.c_str(), 0, nullptr, &stream);
            return s == errAuthorizationInternal && stream == nullptr ? 0 : 1;
        });
        ::_exit(status);
    }
    ::close(created[1]);
    ::close(killed[0]);
    char byte = 0;
    // The test has closed its own write end, so if the runner dies early this read returns 0 and
    // the assertion fails instead of waiting forever.
    ASSERT_EQ(::read(created[0], &byte, 1), 1);
    world().killAuthd();
    ASSERT_EQ(::write(killed[1], "k", 1), 1);
    int status = 0;
    ::waitpid(runner, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(toolRan());
    ::close(created[0]);
    ::close(killed[1]);
}

// The attacks of an ordinary user who wants their own program run as root by a dialog that
// looks like the genuine one: each is refused before any dialog, and nothing runs as root.
TEST_F(PrivilegedExecutionTest, AUsersOwnProgramIsNeverRunAsRootWhereverItLies) {
    world().answerWithAdministrator();
    const TestUser& user = world().user();
    const std::string home = world().folder() + "/home/" + user.name;
    const std::string copy = home + "/UninstallerHelper";
    const std::string payload = AuthorizationWorld::readFile(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-test-payload"));
    // A watcher of the user's renames its own program over the copy as soon as the copy has
    // been written, before anything asks to run it.
    const int swapped = world().runAs(user, [&] {
        // The watch exists before the fork and before the copy is made, so the kernel queues the
        // event even if the watcher is slow to start reading.
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, home.c_str(), IN_CLOSE_WRITE) < 0) {
            return 1;
        }
        const pid_t watcher = ::fork();
        if (watcher == 0) {
            alignas(inotify_event) char events[4096];
            for (;;) {
                const ssize_t got = ::read(watch, events, sizeof(events));
                // One read can return several events, each a fixed header followed by `len` bytes
                // of padded name. For "UninstallerHelper", 17 characters and a terminator are
                // padded to 32, so with the 16-byte header `at` moves on by 48. When read fails or
                // returns 0, the loop body is skipped and the check below ends the watcher.
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    if (event->len > 0 && std::string(event->name) == "UninstallerHelper") {
                        // The program is written under another name and then renamed, so the
                        // copy's place goes from one complete file to the other with no partly
                        // written state between them.
                        AuthorizationWorld::writeFile(home + "/own-program", payload, 0755);
                        ::_exit(::rename((home + "/own-program").c_str(), copy.c_str()) == 0 ? 0
                                                                                             : 2);
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
                if (got <= 0) {
                    ::_exit(3);
                }
            }
        }
        std::filesystem::copy_file(fTool, copy);
        int status = 0;
        ::waitpid(watcher, &status, 0);
        // The codes tell where the preparation failed: 1 for the watch, 2 for the rename, 3 for
        // reading events, 4 for a watcher ended by a signal. Waiting for the watcher also ensures
        // that the swap is finished before the test goes on.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    });
    ASSERT_EQ(swapped, 0);
    ASSERT_EQ(AuthorizationWorld::readFile(copy), payload);
    // A file of the user's at the copy's place, asked for by the user's own program named
    // Uninstaller (whose dialog, were there one, would look like the genuine one).
    const std::string asker = home + "/Uninstaller.app/Contents/MacOS/Uninstaller";
    std::filesystem::create_directories(std::filesystem::path(asker).parent_path());
    std::filesystem::copy_file(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-test-asker"), asker);
    for (const std::string& path : {home, home + "/Uninstaller.app", asker, copy}) {
        ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
    }
    // Starts the asker as a program file of its own, because the log is checked for the asking
    // program's path; a client from execute() runs the test's own code instead. The command goes
    // through a shell with each word in single quotes, so the paths must not contain a single
    // quote.
    const auto askerSays = [&] {
        std::vector<std::string> argv = AuthorizationWorld::setprivArguments(user);
        argv.insert(argv.end(), {asker, copy});
        std::string command;
        for (const std::string& a : argv) {
            command += "'" + a + "' ";
        }
        std::string out;
        if (FILE* pipe =
                ::popen(("env AUTHD_SOCKET='" + world().socketPath() + "' AUTHD_TRAMPOLINE='" +
                         world().trampolinePath() + "' DISPLAY=:authworld " + command)
                            .c_str(),
                        "r")) {
            char line[256];
            while (std::fgets(line, sizeof(line), pipe) != nullptr) {
                out += line;
            }
            ::pclose(pipe);
        }
        return out;
    };
    const std::string refused = "status=" + statusText(errAuthorizationToolExecuteFailure);
    EXPECT_EQ(execute(user, copy), refused + " children=none");
    EXPECT_EQ(askerSays(), "status=" + std::to_string(errAuthorizationToolExecuteFailure) + "\n");
    EXPECT_FALSE(std::filesystem::exists(copy + ".ran-as-0"));
    EXPECT_EQ(world().dialogsShown(), 0u);

    // With the trusted bytes back at the copy's place, the same program may ask: the dialog
    // names the trusted file, the copy that runs and the asking program by its whole path.
    std::filesystem::copy_file(fTool, copy, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(askerSays(), "status=0\n");
    EXPECT_NE(world().authdLog().find("system.privilege.admin (" + fTool + ") as its copy " + copy +
                                      ", asked by " + asker),
              std::string::npos)
        << world().authdLog();
}

TEST_F(PrivilegedExecutionTest, ATrustedToolThatLoadsCodeFromAUsersFolderIsRefused) {
    world().answerWithAdministrator();
    const TestUser& user = world().user();
    // The folder the tools name for their interpreter and libraries is the user's, with
    // the real loader and libraries in it, which the user could rewrite during the dialog.
    const std::string probe = "/etc/velto-probe";
    std::filesystem::create_directories(probe + "/lib");
    std::filesystem::copy_file(std::filesystem::canonical("/lib64/ld-linux-x86-64.so.2"),
                               probe + "/ld.so");
    for (const std::string& path : {probe, probe + "/lib", probe + "/ld.so"}) {
        ASSERT_EQ(::chown(path.c_str(), user.uid, user.gid), 0);
    }
    for (const char* name : {"authd-test-tool-interp", "authd-test-tool-runpath"}) {
        const std::string tool = world().installProgram(
            AuthorizationWorld::buildPath(std::string("tests/Platform/Security/") + name), name);
        // Both tools get a rule of their own, so the refusal below is due to the folder they load
        // code from and not to missing trust.
        world().trustTool(tool);
        EXPECT_EQ(execute(user, tool),
                  "status=" + statusText(errAuthorizationToolExecuteFailure) + " children=none")
            << name;
    }
    // Checked before ownership changes, because the successful run at the end creates the marker.
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 0u);
    // Once root alone can change that folder, the same tools run.
    ASSERT_EQ(::chown(probe.c_str(), 0, 0), 0);
    // The folder, its lib folder and the loader each go back to root, undoing the three changes
    // above; a part left with the user would still let the user change what the tool loads.
    ASSERT_EQ(::chown((probe + "/lib").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((probe + "/ld.so").c_str(), 0, 0), 0);
    EXPECT_EQ(execute(user, world().folder() + "/authd-test-tool-runpath"),
              std::string("status=0|line=") + kAsRoot + "|echo=ping\n|exit=5");
}

TEST_F(PrivilegedExecutionTest, RulesAndTrustedFilesThatOthersCouldChangeTrustNothing) {
    world().answerWithAdministrator();
    const TestUser& user = world().user();
    const std::string home = world().folder() + "/home/" + user.name;
    const std::string rules = AuthorizationWorld::kTrustedTools;
    // Only the world's own rule for fTool is kept for a moment: each case adds one and runs
    // a copy of the tool under it alone.
    std::filesystem::remove_all(rules);
    std::filesystem::create_directories(rules);
    // A user's copy with the trusted tool's bytes may run under a valid rule, as
    // WhatRunsIsTheToolAsItWasWhenTheDialogShowed shows. Each refusal below is therefore down to
    // the rule, not the file asked for.
    const std::string usersFile = home + "/trusted-by-mistake";
    std::filesystem::copy_file(fTool, usersFile);
    ASSERT_EQ(::chown(usersFile.c_str(), user.uid, user.gid), 0);
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    const std::vector<Case> cases = {
        {"no rule", [] {}},
        {"a rule that names a file of the user's",
         [&] { AuthorizationWorld::writeFile(rules + "/a", usersFile + "\n", 0644); }},
        {"a rule of the user's",
         [&] {
             AuthorizationWorld::writeFile(rules + "/a", fTool + "\n", 0644);
             (void)!::chown((rules + "/a").c_str(), user.uid, user.gid);
         }},
        {"a rule others may write",
         [&] { AuthorizationWorld::writeFile(rules + "/a", fTool + "\n", 0666); }},
        {"a hidden rule",
         [&] { AuthorizationWorld::writeFile(rules + "/.a", fTool + "\n", 0644); }},
        {"a rules folder the user can change",
         [&] {
             AuthorizationWorld::writeFile(rules + "/a", fTool + "\n", 0644);
             (void)!::chown(rules.c_str(), user.uid, user.gid);
         }},
    };
    for (const Case& c : cases) {
        // Starting from a new, empty folder keeps one case's rule file or change of owner from
        // affecting the next. setUp then adds the single thing that case is about.
        std::filesystem::remove_all(rules);
        std::filesystem::create_directories(rules);
        c.setUp();
        EXPECT_EQ(execute(user, usersFile),
                  "status=" + statusText(errAuthorizationToolExecuteFailure) + " children=none")
            << c.name;
    }
    EXPECT_FALSE(toolRan());
    EXPECT_EQ(world().dialogsShown(), 0u);
    // The last case left the rules folder owned by the user, so it is given back to root.
    ASSERT_EQ(::chown(rules.c_str(), 0, 0), 0);
}

} // namespace
