// The authentication-dialog forwarding thread against real processes run from test
// bundles, on a private X server. As root every process of a test runs as a user ID of its
// own, so that the thread's process list holds exactly the test's bundles.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PipedProcess.h"
#include "TemporaryHome.h"
#include "TestBundle.h"
#include "UniqueIds.h"
#include "XTestClient.h"
#include "XvfbServer.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TestSupport::ChildProcess;
using TestSupport::PipedProcess;
using TestSupport::TestBundle;

namespace {

const std::string kWaiting = "waiting for SecurityAgent to exist";
const std::string kNotFound = "found SecurityAgent:0 error:0 (0x0)";
const std::string kFound = "found SecurityAgent:1 error:0 (0x0)";

class ForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::XvfbServer::Available()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        fServer.emplace();
        ASSERT_TRUE(fServer->running()) << fServer->report();
        fX.emplace(fServer->display());
        ASSERT_TRUE(fX->ok());
        fs::permissions(fHome.tree(), fs::perms(0755));
        // A user ID of this test's own (no account needed), when root can give one.
        if (geteuid() == 0) {
            fUid = TestSupport::UniqueId(TestSupport::kForwardingUserId);
        }
    }

    std::vector<std::string> asTestUser(std::vector<std::string> argv) const {
        if (!fUid) {
            return argv;
        }
        std::string id = std::to_string(*fUid);
        std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                         "--clear-groups"};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    TestBundle bundle(const std::string& name, const std::optional<std::string>& identifier) {
        return TestBundle(fHome.tree(), name, identifier, BUNDLE_APP_PATH);
    }

    // Starts a bundle's program with a window (unless told otherwise) as the test's user.
    void launch(ChildProcess& child, const TestBundle& app, std::vector<std::string> options) {
        std::vector<std::string> argv{app.executable()};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_TRUE(child.start(asTestUser(argv), {{"DISPLAY", fServer->display()}}));
    }

    // The probe with its standard error on a pipe.
    PipedProcess startProbe() {
        ::setenv("DISPLAY", fServer->display().c_str(), 1);
        return PipedProcess(asTestUser({FORWARDING_PROBE_PATH}), {2});
    }

    static std::vector<std::string> Split(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        if (start < text.size()) {
            lines.push_back(text.substr(start));
        }
        return lines;
    }

    TestSupport::TemporaryHome fHome;
    std::optional<TestSupport::XvfbServer> fServer;
    std::optional<CarbonTests::XTestClient> fX;
    std::optional<uid_t> fUid;
};

TEST_F(ForwardingTest, ARunningAgentIsBroughtForwardDuringTheScan) {
    TestBundle other = bundle("Other", "com.example.other");
    TestBundle agent = bundle("SecurityAgent", "com.apple.securityagent");
    TestBundle later = bundle("Later", "com.example.later");
    ChildProcess a, b, c;
    launch(a, other, {"--window"});
    ASSERT_TRUE(fX->awaitWindowOf(a.pid(), 10s)) << a.errorOutput() << fServer->report();
    launch(b, agent, {"--undumpable", "--window"});
    std::optional<xcb_window_t> agentWindow = fX->awaitWindowOf(b.pid(), 10s);
    ASSERT_TRUE(agentWindow) << b.errorOutput() << fServer->report();
    // A window over the agent's; it comes after the agent in the list (unless the process
    // IDs wrapped), so it is not examined.
    launch(c, later, {"--window"});
    ASSERT_TRUE(fX->awaitWindowOf(c.pid(), 10s)) << c.errorOutput() << fServer->report();
    ASSERT_NE(fX->stack().back(), *agentWindow);

    PipedProcess probe = startProbe();
    std::optional<int> status = probe.wait(20s);
    ASSERT_TRUE(status) << "the thread did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    if (!fUid) {
        GTEST_SKIP() << "not root: the user's other bundle processes may be listed too";
    }
    // The scan goes by process ID, and on a busy machine the IDs may wrap between two
    // launches: each of the other bundles whose ID is below the agent's is examined first.
    std::vector<std::string> expected{kWaiting};
    for (const ChildProcess* before : {&a, &c}) {
        if (before->pid() < b.pid()) {
            expected.push_back(kNotFound);
        }
    }
    expected.push_back(kFound);
    EXPECT_EQ(Split(probe.rest(5s)), expected)
        << "process IDs: Other " << a.pid() << ", SecurityAgent " << b.pid() << ", Later "
        << c.pid();
    EXPECT_EQ(fX->stack().back(), *agentWindow);
    EXPECT_EQ(fX->focus(), *agentWindow);
}

// One bundle runs before the thread starts and is examined by the scan; after that, each
// launch is examined once: one whose identifier differs only in letter case and one
// without an identifier are not the agent; the agent's window, which comes a moment after
// its process, is brought forward and the thread ends.
TEST_F(ForwardingTest, AnAgentLaunchedLaterIsBroughtForwardAndEndsTheWait) {
    TestBundle early = bundle("Early", "com.example.early");
    TestBundle cased = bundle("Cased", "com.Apple.SecurityAgent");
    TestBundle bare = bundle("Bare", std::nullopt);
    TestBundle agent = bundle("SecurityAgent", "com.apple.securityagent");
    ChildProcess before;
    launch(before, early, {});
    PipedProcess probe = startProbe();
    ASSERT_EQ(probe.nextLine(10s), kWaiting);
    if (fUid) {
        ASSERT_EQ(probe.nextLine(10s), kNotFound);
    }
    // A launch during the rest of the scan would be seen twice, by the scan and as a
    // launch; nothing outside the thread marks the moment it starts waiting, so give the
    // scan's last step (one look at the process table) time to end.
    std::this_thread::sleep_for(300ms);

    ChildProcess a, b, c;
    launch(a, cased, {"--window"});
    EXPECT_EQ(probe.nextLine(10s), kNotFound);
    launch(b, bare, {});
    EXPECT_EQ(probe.nextLine(10s), kNotFound);
    EXPECT_FALSE(probe.wait(0ms)) << "the thread ended before the agent came";
    launch(c, agent, {"--undumpable", "--window-after", "300"});
    EXPECT_EQ(probe.nextLine(20s), kFound);
    std::optional<int> status = probe.wait(20s);
    ASSERT_TRUE(status) << "the thread did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(probe.rest(5s), "");
    std::optional<xcb_window_t> window = fX->windowOf(c.pid());
    ASSERT_TRUE(window);
    EXPECT_EQ(fX->stack().back(), *window);
    EXPECT_EQ(fX->focus(), *window);
}

// A process whose bundle cannot be read ends the first scan: the examination and the
// thread each log the failure, and the thread ends without waiting.
TEST_F(ForwardingTest, AnUnreadableBundleEndsTheScanAndTheThread) {
    if (!fUid) {
        GTEST_SKIP() << "needs root to run the processes as a user of their own";
    }
    TestBundle gone = bundle("Gone", "com.example.gone");
    ChildProcess child;
    launch(child, gone, {});
    // Its executable link still names the bundle, which its user can no longer reach.
    fs::permissions(fHome.tree(), fs::perms(0700));

    PipedProcess probe = startProbe();
    std::optional<int> status = probe.wait(20s);
    ASSERT_TRUE(status) << "the thread did not end: " << probe.rest(0ms);
    std::vector<std::string> lines = Split(probe.rest(5s));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], kWaiting);
    const std::string where = " file:Shared/Uninstallers/UninstallerEngine function:";
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("Uninstaller error:-4960 \\(FFFFECA0\\) line:[0-9]+" +
                                              where + "BringProcessForwardIfItIsSecurityAgent")))
        << lines[1];
    EXPECT_EQ(lines[2], "found SecurityAgent:0 error:-4960 (0xFFFFECA0)");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("Uninstaller error:-4960 \\(FFFFECA0\\) "
                                                      "line:[0-9]+" +
                                                      where + "UninstallerTask")))
        << lines[3];
}

} // namespace
