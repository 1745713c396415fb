/*
 * Checks how a syslog line is split into its parts, then runs a probe program under SyslogCapture
 * and compares what arrives with its arguments. A program that cannot be started gives pid -1 and
 * a reason.
 */
#include "SyslogCapture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <syslog.h>

using namespace std::chrono_literals;
using TestSupport::SyslogCapture;
using TestSupport::SyslogMessage;

TEST(SyslogMessage, SplitsPriorityTagAndText) {
    // 11 is 1 * 8 + 3: facility 1 and level 3, LOG_ERR. facility() gives the 1, hence the shift by
    // 3 below to reach LOG_USER, which is 8.
    SyslogMessage m = SyslogMessage::parse("<11>Dec 18 10:06:12 VeltoDaemon[42]: two words\n");
    EXPECT_EQ(m.priority, 11);
    EXPECT_EQ(m.level(), LOG_ERR);
    EXPECT_EQ(m.facility() << 3, LOG_USER);
    EXPECT_EQ(m.tag, "VeltoDaemon[42]");
    EXPECT_EQ(m.text, "two words\n");

    EXPECT_EQ(SyslogMessage::parse("no header").priority, -1);
}

TEST(SyslogCapture, ReceivesEachLineTheChildLogsAndNothingElse) {
    SyslogCapture capture;
    pid_t pid = capture.spawn({SYSLOG_PROBE_PATH, "first line", "second: with colon\n"});
    if (pid < 0) {
        GTEST_SKIP() << capture.whyUnavailable();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::vector<SyslogMessage> got = capture.messages(2s, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].level(), LOG_ERR);
    EXPECT_EQ(got[0].tag, "syslog_probe");
    EXPECT_EQ(got[0].text, "first line");
    EXPECT_EQ(got[1].text, "second: with colon\n");
    // messages returns all the lines gathered so far, so two again means that nothing more came.
    EXPECT_EQ(capture.messages(200ms).size(), 2u);
}

TEST(SyslogCapture, ReportsAProgramThatCannotBeStarted) {
    SyslogCapture capture;
    pid_t pid = capture.spawn({"/nonexistent/program"});
    EXPECT_EQ(pid, -1);
    EXPECT_FALSE(capture.whyUnavailable().empty());
}
