// Authorizations, their external form and the rules, against a private authd with the
// scripted agent; every client runs as a test user.

#include "AuthorizationWorldTest.h"
#include "BackgroundClient.h"
#include "ClientReport.h"
#include "HeldAuthorization.h"

#include <Security/Authorization.h>
#include <Security/AuthorizationTags.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

using namespace TestSupport;

namespace {

// Checks how rights are granted, shared and refused by running client code as test users in
// processes of their own and comparing the status texts they send back. Most clients go through
// withAuthorization, which creates an authorization, lends it to a body and destroys it;
// HeldAuthorization, a plain fork or BackgroundClient serve where a client must live on beside the
// test. Expectations stay in the test process, because one that failed in a client would not be
// counted here. The agent's answers are set before a client asks, and the world's count of dialogs
// tells a grant by interaction from a silent one.
class AuthorizationTest : public AuthorizationWorldTest {
protected:
    // Creates an authorization as `who`, runs `body` with it and frees it (destroying).
    std::string withAuthorization(const TestUser& who,
                                  const std::function<std::string(AuthorizationRef)>& body,
                                  const std::map<std::string, std::string>& environment = {}) {
        // The body runs in another process, so only its returned text comes back: changes it makes
        // to captured variables are lost to the test. A client that exits with a nonzero status
        // adds " (client exit N)" to the text, which then matches no plain status.
        return runReporting(
            world(), who,
            [&] {
                AuthorizationRef authorization = nullptr;
                const OSStatus created = AuthorizationCreate(nullptr, nullptr, 0, &authorization);
                if (created != errAuthorizationSuccess) {
                    // The prefix keeps a failed creation apart from a status that the body
                    // reports: "create=-60008" can't be mistaken for the result of a request.
                    return "create=" + statusText(created);
                }
                std::string text = body(authorization);
                // The text is complete before this, so the free can't change the result. Its own
                // status is ignored, since a body may already have destroyed the rights through
                // another reference.
                AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
                return text;
            },
            environment);
    }
};

// Every case gets a fresh authorization, so destroying one leaves the next case untouched. The
// expected texts are the raw numbers: -60002 is an invalid reference, -60004 an invalid pointer
// and -60011 invalid flags.
TEST_F(AuthorizationTest, ExternalFormNamesTheAuthorizationUntilItsRightsAreDestroyed) {
    struct Case {
        const char* name;
        std::function<std::string(AuthorizationRef)> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"round trip",
         [](AuthorizationRef authorization) {
             AuthorizationExternalForm form{};
             AuthorizationRef copy = nullptr;
             OSStatus status = AuthorizationMakeExternalForm(authorization, &form);
             if (status == 0) {
                 // Each step runs only if the one before gave 0, so the status returned is that of
                 // the first step to fail.
                 status = AuthorizationCreateFromExternalForm(&form, &copy);
             }
             if (status == 0) {
                 // The copy must be usable and not just created, so it asks for a right that needs
                 // neither a dialog nor the extend flag. It is then freed without destroying,
                 // which leaves the original to withAuthorization.
                 status = copyRight("test.allow", 0, copy);
                 AuthorizationFree(copy, 0);
             }
             return statusText(status);
         },
         "0"},
        {"forged token",
         [](AuthorizationRef) {
             AuthorizationExternalForm forged{};
             // All 32 bytes must be random: a short read would leave zeros at the end of the form.
             if (::getrandom(forged.bytes, sizeof(forged.bytes), 0) != 32) {
                 return std::string("no randomness");
             }
             AuthorizationRef copy = nullptr;
             return statusText(AuthorizationCreateFromExternalForm(&forged, &copy)) +
                    (copy == nullptr ? "" : " and a reference");
         },
         statusText(errAuthorizationInvalidRef)},
        {"rights destroyed",
         [](AuthorizationRef authorization) {
             AuthorizationExternalForm form{};
             AuthorizationMakeExternalForm(authorization, &form);
             AuthorizationRef other = nullptr;
             AuthorizationCreateFromExternalForm(&form, &other);
             // Destroying through the second reference must also end the first. Both later calls
             // then give -60002: the form makes no new reference, and the original authorization,
             // never freed here itself, can't obtain even test.allow.
             const OSStatus destroyed = AuthorizationFree(other, kAuthorizationFlagDestroyRights);
             AuthorizationRef copy = nullptr;
             return statusText(destroyed) + " " +
                    statusText(AuthorizationCreateFromExternalForm(&form, &copy)) + " " +
                    statusText(copyRight("test.allow", 0, authorization));
         },
         "0 -60002 -60002"},
        {"freed without destroying",
         [](AuthorizationRef authorization) {
             AuthorizationExternalForm form{};
             AuthorizationMakeExternalForm(authorization, &form);
             AuthorizationRef other = nullptr;
             AuthorizationCreateFromExternalForm(&form, &other);
             // The counterpart of the case above: with the default flags only this reference goes,
             // so the same form can still make another one afterwards.
             AuthorizationFree(other, kAuthorizationFlagDefaults);
             AuthorizationRef copy = nullptr;
             const OSStatus status = AuthorizationCreateFromExternalForm(&form, &copy);
             AuthorizationFree(copy, 0);
             return statusText(status);
         },
         "0"},
        {"bad arguments",
         [](AuthorizationRef authorization) {
             AuthorizationRef copy = nullptr;
             // The first call passes two null arguments and expects -60002, so the authorization
             // is judged before the pointer for the form. With a good authorization the null
             // pointer gives -60004. The flag 0x4000 is refused with -60011 both by the free and
             // by the request.
             return statusText(AuthorizationMakeExternalForm(nullptr, nullptr)) + " " +
                    statusText(AuthorizationMakeExternalForm(authorization, nullptr)) + " " +
                    statusText(AuthorizationCreateFromExternalForm(nullptr, &copy)) + " " +
                    statusText(AuthorizationFree(authorization, 0x4000)) + " " +
                    statusText(copyRight("test.allow", 0x4000, authorization));
         },
         "-60002 -60004 -60004 -60011 -60011"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withAuthorization(world().user(), c.body), c.expected) << c.name;
    }
}

TEST_F(AuthorizationTest, ExternalFormStopsWorkingWhenItsCreatorEnds) {
    AuthorizationExternalForm form{};
    // The creator has to be gone before the form is tried. runReporting returns only after its
    // client has ended, so the second client starts too late to find it alive.
    const std::string made = runReporting(world(), world().user(), [] {
        AuthorizationRef authorization = nullptr;
        AuthorizationExternalForm external{};
        if (AuthorizationCreate(nullptr, nullptr, 0, &authorization) != 0 ||
            AuthorizationMakeExternalForm(authorization, &external) != 0) {
            return std::string("failed");
        }
        // Ends without freeing it.
        return std::string(external.bytes, sizeof(external.bytes));
    });
    // The size doubles as the check for success: "failed" has 6 characters and an added exit note
    // makes the text longer, so neither passes for a form of 32 bytes. Without it the copy below
    // could read past the text.
    ASSERT_EQ(made.size(), sizeof(form.bytes)) << made;
    std::memcpy(form.bytes, made.data(), sizeof(form.bytes));
    EXPECT_EQ(runReporting(world(), world().user(),
                           [&] {
                               AuthorizationRef copy = nullptr;
                               return statusText(AuthorizationCreateFromExternalForm(&form, &copy));
                           }),
              statusText(errAuthorizationInvalidRef));
}

// The flags shape the refusal. For the execute right, 0 gives plain denial, the extend flag alone
// gives -60007 because a dialog would be needed, and kAsk lets the dialog appear. A right that is
// denied outright, or not known, shows no dialog even with kAsk.
TEST_F(AuthorizationTest, EachRuleDecidesItsRight) {
    world().answerWithAdministrator();
    struct Case {
        const char* right;
        AuthorizationFlags flags;
        std::map<std::string, std::string> environment;
        OSStatus expected;
        std::size_t dialogs;
    };
    const std::vector<Case> cases = {
        {"test.allow", 0, {}, errAuthorizationSuccess, 0},
        {"test.deny", kAsk, {}, errAuthorizationDenied, 0},
        {"no.such.right", kAsk, {}, errAuthorizationDenied, 0},
        {kAuthorizationRightExecute, 0, {}, errAuthorizationDenied, 0},
        {kAuthorizationRightExecute,
         kAuthorizationFlagExtendRights,
         {},
         errAuthorizationInteractionNotAllowed,
         0},
        {kAuthorizationRightExecute,
         kAsk,
         {{"DISPLAY", ""}},
         errAuthorizationInteractionNotAllowed,
         0},
        {kAuthorizationRightExecute, kAsk, {}, errAuthorizationSuccess, 1},
    };
    for (const auto& c : cases) {
        // The world's count runs on over the cases, so each is measured by its difference. The
        // last case moves it from 0 to 1.
        const std::size_t before = world().dialogsShown();
        // A new authorization for every case keeps an authentication from one row from granting
        // the right in another.
        EXPECT_EQ(withAuthorization(
                      world().user(),
                      [&](AuthorizationRef authorization) {
                          return statusText(copyRight(c.right, c.flags, authorization));
                      },
                      c.environment),
                  statusText(c.expected))
            << c.right << " flags " << c.flags << "\n"
            << world().authdLog();
        EXPECT_EQ(world().dialogsShown() - before, c.dialogs) << c.right << " flags " << c.flags;
    }
}

TEST_F(AuthorizationTest,
       AnAuthenticationIsSharedWithinItsTimeByTheSharedRightsOfOneAuthorization) {
    world().answerWithAdministrator();
    const std::string result = withAuthorization(world().user(), [](AuthorizationRef a) {
        std::string text;
        // The execute right comes twice, to show that being refused leaves nothing behind that a
        // later request could use. All five give -60007, as nobody has authenticated yet.
        for (const char* right : {kAuthorizationRightExecute, "com.orvane.usb.velto.uninstall",
                                  kAuthorizationRightExecute, "test.unshared", "test.brief"}) {
            // Without interaction: only what is already shared can be granted.
            text += statusText(copyRight(right, kAuthorizationFlagExtendRights, a)) + " ";
        }
        return text;
    });
    EXPECT_EQ(result, "-60007 -60007 -60007 -60007 -60007 ");

    const std::size_t before = world().dialogsShown();
    const std::string shared = withAuthorization(world().user(), [](AuthorizationRef a) {
        // The one request that may show a dialog. What follows depends on it having succeeded, so
        // the order matters.
        std::string text = statusText(copyRight(kAuthorizationRightExecute, kAsk, a)) + " ";
        // Flags of 0 rule out a new authentication, so a 0 here can only come from the one just
        // made for a different right.
        text += statusText(copyRight("com.orvane.usb.velto.uninstall", 0, a)) + " ";
        // Asked with the extend flag so that the refusal says why: -60007 means that a dialog
        // would be needed, where flags of 0 would give the less telling -60005.
        text += statusText(copyRight("test.unshared", kAuthorizationFlagExtendRights, a)) + " ";
        return text;
    });
    EXPECT_EQ(shared, "0 0 -60007 ");
    EXPECT_EQ(world().dialogsShown() - before, 1u);

    // Another authorization of the same user shares nothing.
    const std::string other = withAuthorization(world().user(), [](AuthorizationRef a) {
        // Asks with the same right and flags that gave 0 above, so the authorization is the only
        // thing that differs.
        return statusText(copyRight("com.orvane.usb.velto.uninstall", 0, a));
    });
    EXPECT_EQ(other, statusText(errAuthorizationDenied));
}

TEST_F(AuthorizationTest, WhatAnAuthorizationObtainedCountsForItsCreatorAndWhatItStartsAlone) {
    world().answerWithAdministrator();
    // A process that the creator starts shares what it obtained, as the helper tool, the
    // trampoline and the tool do.
    HeldAuthorization held(world(), world().user(), [](AuthorizationRef a) {
        const std::string text = statusText(copyRight(kAuthorizationRightExecute, kAsk, a));
        // The child inherits the reference as it stands, without going through an external form.
        // It asks without the interaction flag, so it can succeed only on what its parent
        // obtained.
        const pid_t child = ::fork();
        if (child == 0) {
            const bool shared =
                copyRight(kAuthorizationRightExecute, kAuthorizationFlagExtendRights, a) == 0 &&
                copyRight("com.orvane.usb.velto.uninstall", kAuthorizationFlagExtendRights, a) == 0;
            ::_exit(shared ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // WIFEXITED comes first, because the exit status means something only for a child that
        // ended by itself; one killed by a signal counts as not shared.
        return text + (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? " shared" : " not shared");
    });
    EXPECT_EQ(held.report(), "0 shared");
    EXPECT_EQ(world().dialogsShown(), 1u);

    // Any other process of the user, with the token, authenticates anew, and what it obtains
    // counts for its own request alone.
    const std::string stranger = runReporting(world(), world().user(), [&] {
        AuthorizationRef copy = nullptr;
        std::string text = statusText(AuthorizationCreateFromExternalForm(&held.form(), &copy));
        constexpr AuthorizationFlags kExtend = kAuthorizationFlagExtendRights;
        // The same right is asked for before, with and after a dialog. The results -60007, 0,
        // -60007 show that neither the creator's authentication nor the stranger's own carries
        // over to its next request.
        for (AuthorizationFlags flags : {kExtend, kAsk, kExtend}) {
            text += " " + statusText(copyRight(kAuthorizationRightExecute, flags, copy));
        }
        text += " " + statusText(copyRight("com.orvane.usb.velto.uninstall",
                                           kAuthorizationFlagExtendRights, copy));
        // Frees only this process's reference. Destroying the rights would end the authorization
        // that the creator still holds until finish().
        AuthorizationFree(copy, kAuthorizationFlagDefaults);
        return text;
    });
    EXPECT_EQ(stranger, "0 -60007 0 -60007 -60007");
    // One dialog for the creator and one for the stranger: the requests without interaction added
    // none.
    EXPECT_EQ(world().dialogsShown(), 2u);
    // The creator exits with 0 only if it had handed over its report and form completely; an
    // incomplete handover gives 2.
    EXPECT_EQ(held.finish(), 0);
}

TEST_F(AuthorizationTest, ASharedAuthenticationEndsWithItsTimeout) {
    world().answerWithAdministrator();
    const std::string result = withAuthorization(world().user(), [](AuthorizationRef a) {
        std::string text = statusText(copyRight("test.brief", kAsk, a)) + " ";
        // Asks at once, inside the second, to show that the authentication was shared to begin
        // with. Otherwise the refusal after the sleep would prove nothing.
        text += statusText(copyRight("test.brief", 0, a)) + " ";
        // The rule's timeout is one second: nothing but time can end it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        text += statusText(copyRight("test.brief", 0, a));
        return text;
    });
    // The last status is -60005 and not -60007, because the request carries no extend flag.
    EXPECT_EQ(result, "0 0 -60005");
}

TEST_F(AuthorizationTest, TheDialogsAnswerDecides) {
    const TestUser& admin = world().admin();
    const TestUser& user = world().user();
    struct Case {
        const char* name;
        // The agent's script, one answer to a line and used in order: "submit" with a name and a
        // password, or "cancel".
        std::string answers;
        OSStatus expected;
    };
    // Three failed tries end the request: in that case the fourth line holds the right password
    // and still the result is a denial. With two failures, one of them an unknown name, the third
    // try is granted. A correct password isn't enough by itself, as the ordinary user's gives
    // -60005.
    const std::vector<Case> cases = {
        {"administrator", "submit " + admin.name + " " + admin.password, errAuthorizationSuccess},
        {"cancel", "cancel", errAuthorizationCanceled},
        {"not an administrator", "submit " + user.name + " " + user.password,
         errAuthorizationDenied},
        {"three wrong passwords",
         "submit " + admin.name + " wrong1\nsubmit " + admin.name + " wrong2\nsubmit " +
             admin.name + " wrong3\nsubmit " + admin.name + " " + admin.password,
         errAuthorizationDenied},
        {"two wrong, then right",
         "submit " + admin.name + " wrong1\nsubmit nobody-here x\nsubmit " + admin.name + " " +
             admin.password,
         errAuthorizationSuccess},
        {"agent gives up", "", errAuthorizationCanceled},
    };
    for (const auto& c : cases) {
        world().setAgentAnswers(c.answers);
        EXPECT_EQ(withAuthorization(user,
                                    [](AuthorizationRef a) {
                                        return statusText(
                                            copyRight(kAuthorizationRightExecute, kAsk, a));
                                    }),
                  statusText(c.expected))
            << c.name;
    }
    // One dialog for each case, six in all, so the repeated tries after a wrong password stay
    // within a single dialog.
    EXPECT_EQ(world().dialogsShown(), cases.size());
    // The password never reaches the log.
    EXPECT_EQ(world().authdLog().find(admin.password), std::string::npos);
}

TEST_F(AuthorizationTest, RootIsGrantedWithoutADialogButOnlyAsTheCreator) {
    const TestUser root{"root", 0, 0, ""};
    // Flags of 0 allow neither extending nor interaction, yet root gets the right for which the
    // ordinary user is given -60005.
    EXPECT_EQ(withAuthorization(root,
                                [](AuthorizationRef a) {
                                    return statusText(copyRight(kAuthorizationRightExecute, 0, a));
                                }),
              "0");
    EXPECT_EQ(world().dialogsShown(), 0u);

    // A user's authorization presented by a root process is still the user's.
    AuthorizationExternalForm form{};
    // Two pipes keep the processes in step: handOver brings the form to the test, and done holds
    // the creator until the root client has finished. The creator must stay alive, since its form
    // stops working when it ends.
    int handOver[2];
    int done[2];
    ASSERT_EQ(::pipe(handOver), 0);
    ASSERT_EQ(::pipe(done), 0);
    // Forked by hand because runAs waits for its client, while here the test has to go on as the
    // client lives.
    const pid_t creator = ::fork();
    if (creator == 0) {
        const int status = world().runAs(world().user(), [&] {
            AuthorizationRef a = nullptr;
            AuthorizationExternalForm external{};
            // The exit status tells the failures apart: 1 when the form was not made or sent, 2
            // when the wait for the test's byte failed.
            if (AuthorizationCreate(nullptr, nullptr, 0, &a) != 0 ||
                AuthorizationMakeExternalForm(a, &external) != 0 ||
                ::write(handOver[1], external.bytes, 32) != 32) {
                return 1;
            }
            char byte;
            // Lives until the test has asked.
            return ::read(done[0], &byte, 1) == 1 ? 0 : 2;
        });
        ::_exit(status);
    }
    ::close(handOver[1]);
    ::close(done[0]);
    // One read is enough, since a write of 32 bytes to a pipe arrives whole. The test closed its
    // own writing end first, so a creator that fails gives end of file here instead of a wait
    // without end.
    ASSERT_EQ(::read(handOver[0], form.bytes, 32), 32);
    const std::string asRoot = runReporting(world(), root, [&] {
        AuthorizationRef copy = nullptr;
        const OSStatus made = AuthorizationCreateFromExternalForm(&form, &copy);
        return statusText(made) + " " +
               statusText(
                   copyRight(kAuthorizationRightExecute, kAuthorizationFlagExtendRights, copy));
    });
    // The 0 shows that root may use the form, so the -60007 is about the right itself: a dialog is
    // still needed, as for the user.
    EXPECT_EQ(asRoot, "0 -60007");
    // The byte is what releases the creator. It inherited a writing end of this pipe too, so
    // closing the test's end alone would not wake it.
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ::waitpid(creator, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(handOver[0]);
    ::close(done[1]);
}

TEST_F(AuthorizationTest, PartialRightsGiveWhatCanBeGranted) {
    const std::string result = withAuthorization(world().user(), [](AuthorizationRef a) {
        AuthorizationItem items[] = {{"test.allow", 0, nullptr, 0}, {"test.deny", 0, nullptr, 0}};
        AuthorizationRights rights{2, items};
        AuthorizationRights* granted = nullptr;
        // Without the partial flag the request is all or nothing: test.deny makes the whole of it
        // fail with -60005, although test.allow could be granted.
        const OSStatus all = AuthorizationCopyRights(a, &rights, nullptr, 0, &granted);
        const OSStatus partial =
            AuthorizationCopyRights(a, &rights, nullptr, kAuthorizationFlagPartialRights, &granted);
        std::string text = statusText(all) + " " + statusText(partial);
        // The granted set belongs to the caller, who frees it with AuthorizationFreeItemSet. The
        // names are copied into the text first, as they go with the set.
        if (granted != nullptr) {
            for (UInt32 i = 0; i < granted->count; ++i) {
                text += std::string(" ") + granted->items[i].name;
            }
            AuthorizationFreeItemSet(granted);
        }
        return text;
    });
    EXPECT_EQ(result, "-60005 0 test.allow");
}

TEST_F(AuthorizationTest, CreateWithRightsObtainsThemAtOnce) {
    // With the dialog cancelled, creation itself must fail: -60006 and no reference. A creation
    // that ignored the rights asked for would give 0 here.
    world().setAgentAnswers("cancel");
    const std::string result = runReporting(world(), world().user(), [] {
        AuthorizationItem item{kAuthorizationRightExecute, 0, nullptr, 0};
        AuthorizationRights rights{1, &item};
        AuthorizationRef a = nullptr;
        const OSStatus status = AuthorizationCreate(&rights, nullptr, kAsk, &a);
        return statusText(status) + (a == nullptr ? " none" : " a reference");
    });
    EXPECT_EQ(result, "-60006 none");
}

TEST_F(AuthorizationTest, AServiceThatIsGoneGivesAClearStatus) {
    world().stopAuthd();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runReporting(world(), world().user(),
                           [] {
                               AuthorizationRef a = nullptr;
                               return statusText(AuthorizationCreate(nullptr, nullptr, 0, &a));
                           }),
              statusText(errAuthorizationInternal));
    // The right status is not enough: a client that retried for long before giving up would pass
    // the check above and fail this one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(AuthorizationTest, AServiceThatIsNotRootIsNotTrusted) {
    // A socket of an ordinary user's own at the overriding path.
    const std::string fake = world().folder() + "/home/" + world().user().name + "/fake.socket";
    const std::string result = runReporting(
        world(), world().user(),
        [&] {
            // The client listens and then connects to itself, so the peer at the other end is an
            // ordinary user. The kernel completes a connection into the backlog without an accept,
            // so the refusal does not come from a missing listener.
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copies one byte less than the field holds; the structure was zeroed, so the path
            // stays terminated.
            std::strncpy(address.sun_path, fake.c_str(), sizeof(address.sun_path) - 1);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(fd, 4) != 0) {
                return std::string("cannot listen");
            }
            AuthorizationRef a = nullptr;
            return statusText(AuthorizationCreate(nullptr, nullptr, 0, &a));
        },
        {{"AUTHD_SOCKET", fake}});
    EXPECT_EQ(result, statusText(errAuthorizationInternal));
}

TEST_F(AuthorizationTest, ASetUserIDProgramReachesOnlyASocketItsUserCould) {
    // A socket only root may reach, which the user names to a set-user-ID root client.
    const std::string folder = world().folder() + "/root-only";
    // Mode 0700 keeps everyone but the owner and root from reaching the socket inside, whatever
    // the mode of the socket itself.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/socket";
    // Non-blocking, so that the accept below returns at once when nobody has connected instead of
    // hanging the test.
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // Mode 04755 is the set-user-ID bit on top of 0755: the user may run the program, which then
    // acts with its owner's rights while the real user ID stays the user's.
    const std::string client = world().installProgram(
        AuthorizationWorld::buildPath("tests/Platform/Security/authd-setuid-client"),
        "setuid-client", 04755);
    // In the background: a client that did connect would wait for an answer for ever.
    const auto run = [&](const std::string& socket) {
        BackgroundClient asking(
            world(), world().user(),
            [&] {
                // The program inherits AUTHD_SOCKET from this client's environment. fgets would
                // keep a newline, so the program has to print the bare status for the comparisons
                // below to match.
                FILE* out = ::popen(client.c_str(), "r");
                char text[32] = {};
                const bool read = out != nullptr && std::fgets(text, sizeof(text), out) != nullptr;
                if (out != nullptr) {
                    ::pclose(out);
                }
                return read ? std::string(text) : std::string("no answer");
            },
            {{"AUTHD_SOCKET", socket}});
        // A client still waiting after 30 seconds becomes a text that matches no status, and the
        // BackgroundClient kills its process group when it goes out of scope.
        return asking.reportWithin(std::chrono::seconds(30)).value_or("no answer in time");
    };
    EXPECT_EQ(run(path), statusText(errAuthorizationInternal));
    // The status alone would not show whether the client had connected before it failed. A
    // connection stays queued on the listener even after its client has gone, so an empty queue
    // shows that there was none.
    EXPECT_LT(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC), 0)
        << "the set-user-ID client connected to a socket only root may reach";
    ::close(listener);
    // The private service, which its user may reach too, answers it.
    EXPECT_EQ(run(world().socketPath()), "0") << world().authdLog();
}

} // namespace
