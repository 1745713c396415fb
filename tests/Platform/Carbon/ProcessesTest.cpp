// The Process Manager against real processes run from test bundles, and SetFrontProcess on
// a private X server.

#include <Carbon/Processes.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "UniqueIds.h"
#include "XTestClient.h"
#include "XvfbServer.h"

using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::TestBundle;

namespace {

// Walks the process list from kNoProcess. GetNextProcess replaces psn in place, so the serial
// number just stored is the start of the next step. The walk ends at the first result other than
// noErr, so a failed call looks the same as the end of the list.
std::vector<ProcessSerialNumber> ListedProcesses() {
    std::vector<ProcessSerialNumber> listed;
    ProcessSerialNumber psn{0, kNoProcess};
    while (GetNextProcess(&psn) == noErr) {
        listed.push_back(psn);
    }
    return listed;
}

// Compares the pid with the low half of the serial numbers and takes a fresh listing per call, so
// the answer is that of the moment. An empty result is how the tests see that a process is not
// listed.
std::optional<ProcessSerialNumber> ListedProcess(pid_t pid) {
    for (const ProcessSerialNumber& psn : ListedProcesses()) {
        if (psn.lowLongOfPSN == static_cast<UInt32>(pid)) {
            return psn;
        }
    }
    return std::nullopt;
}

// Gives the path found in the FSRef, or an empty string when the lookup fails, so that a failure
// shows up as an unequal path in the callers' comparisons.
std::string BundleLocation(const ProcessSerialNumber& psn) {
    FSRef ref{};
    if (GetProcessBundleLocation(&psn, &ref) != noErr) {
        return {};
    }
    return ref.hidden;
}

class ProcessesTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return fHome.tree(); }
    // Every bundle made here is built from the same program, BUNDLE_APP_PATH; what differs is the
    // name, the identifier and, through the child's arguments, the behaviour.
    TestBundle bundle(const std::string& name, const std::optional<std::string>& identifier) {
        return TestBundle(folder(), name, identifier, BUNDLE_APP_PATH);
    }

    // A member of the fixture, so it outlives the locals of the test body: the bundles and child
    // processes are destroyed before the folder that holds their executables.
    TestSupport::TemporaryHome fHome;
};

// Runs one and the same program from three places, so that a difference in the listing can come
// from the location alone.
TEST_F(ProcessesTest, ListsTheUsersProcessesThatRunFromApplicationBundles) {
    TestBundle app = bundle("Listed", "com.example.listed");
    std::filesystem::create_directories(folder() / "plain");
    std::filesystem::copy_file(BUNDLE_APP_PATH, folder() / "plain" / "Tool");
    // This copy has the Contents/MacOS layout of a bundle, but nothing else: its top folder has no
    // .app ending and no Info.plist is put into it.
    std::filesystem::create_directories(folder() / "Folder" / "Contents" / "MacOS");
    std::filesystem::copy_file(BUNDLE_APP_PATH, folder() / "Folder" / "Contents" / "MacOS" / "X");

    ChildProcess listed, plain, notABundle;
    ASSERT_TRUE(listed.start({app.executable()}));
    ASSERT_TRUE(plain.start({folder() / "plain" / "Tool"}));
    ASSERT_TRUE(notABundle.start({folder() / "Folder" / "Contents" / "MacOS" / "X"}));

    std::optional<ProcessSerialNumber> psn = ListedProcess(listed.pid());
    ASSERT_TRUE(psn);
    // The reserved numbers used in these tests, such as {0, kSystemProcess}, have a high half of
    // 0, so a real process must differ from them there.
    EXPECT_NE(psn->highLongOfPSN, 0u);
    EXPECT_EQ(BundleLocation(*psn), app.path().string());
    EXPECT_FALSE(ListedProcess(plain.pid()));
    EXPECT_FALSE(ListedProcess(notABundle.pid()));

    std::vector<ProcessSerialNumber> all = ListedProcesses();
    // Strictly rising low halves also rule out duplicates. The loop starts at 1 because each entry
    // is compared with the one before it.
    for (size_t i = 1; i < all.size(); ++i) {
        EXPECT_LT(all[i - 1].lowLongOfPSN, all[i].lowLongOfPSN);
    }

    // A serial number dies with its process.
    listed.kill();
    FSRef ref{};
    EXPECT_EQ(GetProcessBundleLocation(&*psn, &ref), procNotFound);
    // This fixture sets up no X server, so the dead process has to be reported whatever DISPLAY
    // holds.
    EXPECT_EQ(SetFrontProcess(&*psn), procNotFound);
    // Going on from a dead serial number is allowed: the call either finds a later process or
    // fails and leaves the low half as it was. Which of the two happens depends on what else is
    // running, so both pass.
    ProcessSerialNumber after = *psn;
    EXPECT_TRUE(GetNextProcess(&after) == noErr || after.lowLongOfPSN == psn->lowLongOfPSN);
}

TEST_F(ProcessesTest, RefusesBadArgumentsAndSerialNumbersOfNoProcess) {
    FSRef ref{};
    ProcessSerialNumber system{0, kSystemProcess};
    // The low half is the pid of a live process, this test itself, so the refusal below cannot
    // come from the pid being unused.
    ProcessSerialNumber forged{0x80000001u, static_cast<UInt32>(getpid())};
    EXPECT_EQ(GetNextProcess(nullptr), paramErr);
    EXPECT_EQ(GetProcessBundleLocation(nullptr, &ref), paramErr);
    // Both errors would fit this call, as the system process is not found either; paramErr shows
    // that the arguments are checked before the process is looked up.
    EXPECT_EQ(GetProcessBundleLocation(&system, nullptr), paramErr);
    EXPECT_EQ(GetProcessBundleLocation(&system, &ref), procNotFound);
    EXPECT_EQ(GetProcessBundleLocation(&forged, &ref), procNotFound);
    EXPECT_EQ(SetFrontProcess(nullptr), paramErr);
    EXPECT_EQ(SetFrontProcess(&system), procNotFound);
}

// A process that is not dumpable hides its executable link even from its own user; its
// absolute argv[0] names the bundle then. Run as an ordinary user, for whom the link is
// really hidden (root could read it anyway).
TEST_F(ProcessesTest, UndumpableProcessIsFoundThroughItsArgumentZero) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the check as an ordinary user";
    }
    TestBundle agent = bundle("Agent", "com.example.agent");
    std::filesystem::permissions(folder(), std::filesystem::perms(0755));
    // Started before the fork and still as root, from the same bundle, so the checker can tell
    // filtering by user from filtering by bundle.
    ChildProcess rootsOwn;
    ASSERT_TRUE(rootsOwn.start({agent.executable()}));

    // The checks run in a forked process because setting the real, effective and saved ids
    // together cannot be undone, and the later tests need this process to stay root.
    pid_t checker = fork();
    ASSERT_GE(checker, 0);
    // The child reports through exit codes and not through ASSERT macros: those would return from
    // the test body and let the child carry on as a second test runner.
    if (checker == 0) {
        // A user of this test's own, so that no other process of that user shows.
        const uid_t user = TestSupport::UniqueId(TestSupport::kProcessListUserId);
        // The order matters. Groups go first and the user id last, because once the user id is
        // given up the process may no longer change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
            setresuid(user, user, user) != 0) {
            _exit(10);
        }
        // Started after the change of ids, so the program belongs to the ordinary user.
        ChildProcess undumpable;
        if (!undumpable.start({agent.executable(), "--undumpable"})) {
            _exit(11);
        }
        // A lambda, so that its early returns still pass through the kill below. Its codes name
        // the step that failed: 12 the link stayed readable, 13 root's process was listed, 14 the
        // user's own was not, 15 the bundle path was wrong.
        auto check = [&]() -> int {
            // The program hides its link as its first step; wait for that.
            std::string link = "/proc/" + std::to_string(undumpable.pid()) + "/exe";
            auto deadline = std::chrono::steady_clock::now() + 10s;
            // access follows the link. It succeeds while the link is readable and fails with
            // EACCES once it is hidden; errno is looked at only after a failure, when it is
            // meaningful. Other errors keep the loop waiting until the deadline.
            while (access(link.c_str(), F_OK) == 0 || errno != EACCES) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return 12;
                }
                std::this_thread::sleep_for(5ms);
            }
            // Only the user's own processes: root's copy of the same bundle is not listed.
            if (ListedProcess(rootsOwn.pid())) {
                return 13;
            }
            std::optional<ProcessSerialNumber> psn = ListedProcess(undumpable.pid());
            if (!psn) {
                return 14;
            }
            return BundleLocation(*psn) == agent.path().string() ? 0 : 15;
        };
        const int result = check();
        // _exit runs no destructors: end the program here, or it outlives the test.
        undumpable.kill();
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(checker, &status, 0), checker);
    // The exit code is defined only for a normal exit, so a checker ended by a signal fails here
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Gives each test a private X server, points this process's DISPLAY at it and opens a second
// connection, fX, through which the effects of SetFrontProcess are observed.
class FrontProcessTest : public ProcessesTest {
protected:
    void SetUp() override {
        if (!TestSupport::XvfbServer::Available()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        fServer.emplace();
        ASSERT_TRUE(fServer->running()) << fServer->report();
        // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps
        // an unset variable apart from an empty one, so TearDown can restore either.
        fOldDisplay = std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY"))
                                             : std::nullopt;
        ::setenv("DISPLAY", fServer->display().c_str(), 1);
        fX.emplace(fServer->display());
        ASSERT_TRUE(fX->ok());
    }
    void TearDown() override {
        if (fOldDisplay) {
            ::setenv("DISPLAY", fOldDisplay->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

    // Starts the app with DISPLAY passed explicitly for the child. The options replace the default
    // as a whole: a caller that passes --window-after does not get --window as well.
    bool startWithWindow(ChildProcess& child, const TestBundle& app,
                         std::vector<std::string> options = {"--window"}) {
        std::vector<std::string> argv{app.executable()};
        argv.insert(argv.end(), options.begin(), options.end());
        return child.start(argv, {{"DISPLAY", fServer->display()}});
    }

    // Declared before fX, so it is destroyed after it: the client disconnects while the server
    // still exists.
    std::optional<TestSupport::XvfbServer> fServer;
    std::optional<CarbonTests::XTestClient> fX;
    std::optional<std::string> fOldDisplay;
};

TEST_F(FrontProcessTest, RaisesAndFocusesTheWindowWithoutAWindowManager) {
    TestBundle first = bundle("First", "com.example.first");
    TestBundle second = bundle("Second", "com.example.second");
    ChildProcess a, b;
    ASSERT_TRUE(startWithWindow(a, first));
    // Waiting for this window before starting the second program fixes the stacking order, with
    // the second window on top.
    std::optional<xcb_window_t> windowA = fX->awaitWindowOf(a.pid(), 10s);
    ASSERT_TRUE(windowA) << a.errorOutput() << fServer->report();
    ASSERT_TRUE(startWithWindow(b, second));
    std::optional<xcb_window_t> windowB = fX->awaitWindowOf(b.pid(), 10s);
    ASSERT_TRUE(windowB) << b.errorOutput() << fServer->report();
    // Makes sure the first window is not in front already; otherwise the checks after the call
    // would prove nothing.
    ASSERT_EQ(fX->stack().back(), *windowB);

    std::optional<ProcessSerialNumber> psn = ListedProcess(a.pid());
    ASSERT_TRUE(psn);
    EXPECT_EQ(SetFrontProcess(&*psn), noErr);
    // Read without waiting, on another connection: the raise and the focus must have reached the
    // server by the time SetFrontProcess returns.
    EXPECT_EQ(fX->stack().back(), *windowA);
    EXPECT_EQ(fX->focus(), *windowA);
}

TEST_F(FrontProcessTest, AWindowThatAppearsLaterIsBroughtForwardWhenItAppears) {
    TestBundle late = bundle("Late", "com.example.late");
    TestBundle other = bundle("Other", "com.example.other");
    ChildProcess background, slow;
    ASSERT_TRUE(startWithWindow(background, other));
    ASSERT_TRUE(fX->awaitWindowOf(background.pid(), 10s))
        << background.errorOutput() << fServer->report();
    ASSERT_TRUE(startWithWindow(slow, late, {"--window-after", "300"}));
    std::optional<ProcessSerialNumber> psn = ListedProcess(slow.pid());
    ASSERT_TRUE(psn);
    // Shows that the call below really starts without a window to bring forward.
    ASSERT_FALSE(fX->windowOf(slow.pid()));

    EXPECT_EQ(SetFrontProcess(&*psn), noErr);
    // Looked up once, without waiting: SetFrontProcess itself must have waited the remaining part
    // of the 300 ms for the window.
    std::optional<xcb_window_t> window = fX->windowOf(slow.pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(fX->focus(), *window);
}

TEST_F(FrontProcessTest, AProcessThatEndsBeforeItsFirstWindowIsNotFound) {
    TestBundle late = bundle("Never", "com.example.never");
    ChildProcess slow;
    ASSERT_TRUE(startWithWindow(slow, late, {"--window-after", "60000"}));
    std::optional<ProcessSerialNumber> psn = ListedProcess(slow.pid());
    ASSERT_TRUE(psn);
    // The 200 ms let SetFrontProcess find the live process and begin its wait; the window, due
    // after 60 s, will not come first.
    std::thread killer([&] {
        std::this_thread::sleep_for(200ms);
        slow.kill();
    });
    EXPECT_EQ(SetFrontProcess(&*psn), procNotFound);
    // The thread uses slow by reference, so it has to finish before slow is destroyed.
    killer.join();
}

TEST_F(FrontProcessTest, AsksTheWindowManagerWhereOneRuns) {
    TestBundle app = bundle("Managed", "com.example.managed");
    ChildProcess child;
    ASSERT_TRUE(startWithWindow(child, app));
    std::optional<xcb_window_t> window = fX->awaitWindowOf(child.pid(), 10s);
    ASSERT_TRUE(window) << child.errorOutput() << fServer->report();
    // Created once the window is on screen: from here on the server redirects map requests to the
    // manager, which handles them only inside awaitActivation.
    CarbonTests::FakeWindowManager manager(fServer->display());
    manager.setClients({*window});

    std::optional<ProcessSerialNumber> psn = ListedProcess(child.pid());
    ASSERT_TRUE(psn);
    // Starts as a value other than noErr, so the check below cannot pass unless the call's result
    // was stored.
    OSErr result = 1;
    // The call gets a thread of its own because this thread has to act as the window manager
    // meanwhile.
    std::thread front([&] { result = SetFrontProcess(&*psn); });
    std::optional<xcb_window_t> activated = manager.awaitActivation(10s);
    // Joining before result is read makes the thread's write visible here without a lock.
    front.join();
    EXPECT_EQ(result, noErr);
    ASSERT_TRUE(activated);
    EXPECT_EQ(*activated, *window);
}

// Uses the plain fixture, so it runs without Xvfb too. The process is first shown to be listed,
// which leaves the missing display as the reason for the error.
TEST_F(ProcessesTest, WithoutADisplayTheConnectionIsInvalid) {
    TestBundle app = bundle("Headless", "com.example.headless");
    ChildProcess child;
    ASSERT_TRUE(child.start({app.executable()}));
    std::optional<ProcessSerialNumber> psn = ListedProcess(child.pid());
    ASSERT_TRUE(psn);
    std::optional<std::string> display =
        std::getenv("DISPLAY") ? std::optional<std::string>(std::getenv("DISPLAY")) : std::nullopt;
    ::unsetenv("DISPLAY");
    EXPECT_EQ(SetFrontProcess(&*psn), connectionInvalid);
    if (display) {
        ::setenv("DISPLAY", display->c_str(), 1);
    }
}

} // namespace
