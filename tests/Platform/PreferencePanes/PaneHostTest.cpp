// The pane host with the test pane: the pane's life cycle through every way of ending,
// one copy of the platform layers shared with the pane, and bundles the host refuses.

#include "ChildProcess.h"
#include "PaneLog.h"
#include "TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using TestSupport::ChildProcess;

namespace {

// Runs the pane host as a child process and judges it from outside, by its exit status, its error
// output and the lines the test pane writes to a log. A life-cycle test calls startHost(), lets a
// timer setting or a signal end the run, and then expectOrderlyEnd() waits for the exit and checks
// how the log starts and ends. BadBundleTest builds damaged copies of the pane in the same
// temporary home, and the command-line tests run the host without the fixture.
class PaneHostTest : public testing::Test {
protected:
    std::string logPath() const { return (fHome.tree() / "pane.log").string(); }

    // The log is created empty first, because WaitForLine() needs a file to watch and a second
    // start in one test must not read the first run's lines. The three variables are assigned
    // last, so they win over the same names in the caller's map.
    bool startHost(const std::string& bundle, std::map<std::string, std::string> environment = {}) {
        std::ofstream(logPath()).close();
        environment["QT_QPA_PLATFORM"] = "offscreen";
        environment["VELTO_SHEET_SLIDE_MS"] = "0";
        environment["VELTO_TEST_PANE_LOG"] = logPath();
        fHost = std::make_unique<ChildProcess>();
        return fHost->start({VELTO_SYSTEM_PREFERENCES, bundle}, environment);
    }

    // The lines of an orderly end, after whatever the pane logged while it ran.
    void expectOrderlyEnd() {
        ASSERT_TRUE(fHost->exitedWith(0, 20s)) << fHost->errorOutput();
        std::vector<std::string> lines = TestSupport::ReadLines(logPath());
        // Four opening lines and three closing ones make seven, so the fixed indexes and end() - 3
        // stay inside the vector and never check the same line twice.
        ASSERT_GE(lines.size(), 7u) << fHost->errorOutput();
        EXPECT_EQ(lines[0], "init same-runtime com.orvane.test.pane");
        EXPECT_EQ(lines[1], "mainViewDidLoad outlets 11111 product 1");
        EXPECT_EQ(lines[2], "willSelect about read");
        EXPECT_EQ(lines[3], "didSelect window 480x320");
        std::vector<std::string> last(lines.end() - 3, lines.end());
        EXPECT_THAT(last, ElementsAre("willUnselect", "didUnselect", "dealloc"));
    }

    // Members are destroyed in reverse order, so fHost goes before the temporary home that holds
    // the log its process writes to.
    TestSupport::TemporaryHome fHome;
    std::unique_ptr<ChildProcess> fHost;
};

TEST_F(PaneHostTest, TimerRunsOnTheHostsLoopAndTerminateEndsThePaneInOrder) {
    ASSERT_TRUE(startHost(VELTO_TEST_PANE, {{"VELTO_TEST_PANE_QUIT_AFTER", "3"}}));
    expectOrderlyEnd();
    std::vector<std::string> lines = TestSupport::ReadLines(logPath());
    // Indexes 4 to 7 come right after the four opening lines. With a limit of 3, a fourth timer
    // line before "terminate" would fail here.
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.begin() + 8),
                ElementsAre("timer 1", "timer 2", "timer 3", "terminate"));
}

TEST_F(PaneHostTest, ClosingTheWindowEndsThePaneInOrder) {
    ASSERT_TRUE(startHost(VELTO_TEST_PANE, {{"VELTO_TEST_PANE_CLOSE_AFTER", "2"}}));
    expectOrderlyEnd();
    // expectOrderlyEnd() ignores the middle of the log, so this line is what shows that the run
    // ended through the window.
    EXPECT_TRUE(TestSupport::HasLine(logPath(), "close"));
}

TEST_F(PaneHostTest, SignalsEndThePaneInOrder) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber);
        ASSERT_TRUE(startHost(VELTO_TEST_PANE));
        // The first timer line shows that the host's loop is running and the pane is selected. A
        // signal sent earlier could end the host before the opening lines are written.
        ASSERT_TRUE(TestSupport::WaitForLine(logPath(), "timer 1", 20s)) << fHost->errorOutput();
        ASSERT_TRUE(fHost->signal(signalNumber));
        expectOrderlyEnd();
    }
}

// The pane's shared object brings no platform code of its own: it uses the host's.
TEST_F(PaneHostTest, ThePaneDefinesNoPlatformSymbols) {
    // -D reads the dynamic symbol table and --defined-only drops the symbols the pane merely uses,
    // which is where the host's functions belong. 2>&1 brings nm's own errors into the text
    // printed on failure.
    std::string command =
        std::string("nm -D --defined-only '") + VELTO_TEST_PANE + "/Contents/MacOS/TestPane' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char buffer[4096];
    // fread gives 0 at the end of the output, which ends the loop. The pieces are joined before
    // the search, so a name split between two reads is still found.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        symbols.append(buffer, n);
    }
    // pclose waits for nm and returns its status, so a failed run is not taken for a short list of
    // symbols.
    ASSERT_EQ(::pclose(pipe), 0) << symbols;
    EXPECT_THAT(symbols, HasSubstr("TestPane"));
    // The product code it links is its own.
    EXPECT_THAT(symbols, HasSubstr("OrvaneUsbVeltoUserClient"));
    // The leading space ties a C name to the start of nm's name column, so a longer symbol that
    // merely contains it does not match. NSObject7release is part of a mangled C++ name, where 7
    // is the length of "release".
    for (const char* platform : {" CFRetain", " CFRunLoopGetMain", " sel_registerName",
                                 "NSObject7release", "NSTimer", "QWidget"}) {
        EXPECT_THAT(symbols, testing::Not(HasSubstr(platform))) << platform;
    }
}

class BadBundleTest : public PaneHostTest {
protected:
    // A copy of the test pane with another Info.plist and, optionally, executable.
    std::string makeBundle(const std::string& name, const std::string& principalClass,
                           const std::string& executable = "TestPane") {
        fs::path bundle = fHome.tree() / (name + ".prefPane");
        // A name can be used once per test: without an overwrite option, fs::copy throws when a
        // file is already there.
        fs::copy(VELTO_TEST_PANE, bundle, fs::copy_options::recursive);
        // Opening the stream empties the copied Info.plist, so only the keys below remain. The
        // temporary stream closes at the end of the statement, before a host reads the file.
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << "<key>CFBundleExecutable</key><string>" << executable << "</string>\n"
            << "<key>NSMainNibFile</key><string>TestPane</string>\n"
            << "<key>NSPrincipalClass</key><string>" << principalClass << "</string>\n"
            << "</dict>\n</plist>\n";
        return bundle.string();
    }
};

TEST_F(BadBundleTest, EachBadBundleIsRefusedWithItsMessage) {
    fs::create_directories(fHome.tree() / "Empty.prefPane");
    std::string garbage = makeBundle("Garbage", "TestPane");
    // The file still exists after this, so the host must fail at loading it and not at finding it.
    std::ofstream(fs::path(garbage) / "Contents/MacOS/TestPane", std::ios::trunc) << "not code";
    std::string noInterface = makeBundle("NoInterface", "TestPane");
    fs::remove(fs::path(noInterface) / "Contents/Resources/TestPane.ui");
    // The cases go roughly in the order a bundle is opened: the path, Info.plist, the executable,
    // the principal class, the pane object and its view. Each bundle is sound up to its own
    // defect, so the message tells which step stopped the host.
    struct Case {
        std::string bundle;
        std::string message;
    } cases[] = {
        {(fHome.tree() / "Missing.prefPane").string(), "no such pane bundle"},
        {(fHome.tree() / "Empty.prefPane").string(),
         "not a pane bundle (it has no Contents/Info.plist)"},
        {fHome.tree().string(), "not a pane bundle (it has no Contents/Info.plist)"},
        {makeBundle("NoExecutableNamed", "TestPane", ""),
         "Contents/Info.plist names no CFBundleExecutable"},
        {makeBundle("NoExecutable", "TestPane", "Absent"), "no executable Contents/MacOS/Absent"},
        {garbage, "cannot load Contents/MacOS/TestPane"},
        {makeBundle("UnknownClass", "NoSuchPane"), "the bundle defines no class NoSuchPane"},
        {makeBundle("NotAPane", "NotAPane"), "the class NotAPane is not a preference pane"},
        {makeBundle("Refusing", "RefusingPane"), "RefusingPane initWithBundle: gave no pane"},
        {noInterface, "the pane's main view cannot be loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        ChildProcess host;
        ASSERT_TRUE(
            host.start({VELTO_SYSTEM_PREFERENCES, c.bundle}, {{"QT_QPA_PLATFORM", "offscreen"}}));
        EXPECT_TRUE(host.exitedWith(1, 20s)) << host.errorOutput();
        EXPECT_THAT(host.errorOutput(),
                    HasSubstr("SystemPreferences: " + c.bundle + ": " + c.message));
    }
}

TEST(PaneHostCommandLine, WithoutADisplayItSaysSoInOneLine) {
    // The process id picks a display number from 40000 to 59999, far above those in common use;
    // process 12345 gives :52345. Connecting to it is expected to fail.
    const std::string noServer = ":" + std::to_string(40000 + ::getpid() % 20000);
    // In the last case a Wayland display is named, but QT_QPA_PLATFORM asks for xcb, so the empty
    // DISPLAY still decides the message.
    const struct {
        std::map<std::string, std::string> environment;
        std::string says;
    } kCases[] = {
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
         "SystemPreferences: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n"},
        {{{"DISPLAY", noServer}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}},
         "SystemPreferences: no display: cannot connect to " + noServer +
             "; set DISPLAY, or QT_QPA_PLATFORM=offscreen\n"},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "xcb"}},
         "SystemPreferences: no display: set DISPLAY, or QT_QPA_PLATFORM=offscreen\n"},
    };
    for (const auto& c : kCases) {
        // The answer must be the same with a pane named and without one, when the host would
        // otherwise list the installed panes.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{VELTO_SYSTEM_PREFERENCES, VELTO_TEST_PANE},
              std::vector<std::string>{VELTO_SYSTEM_PREFERENCES}}) {
            ChildProcess host;
            ASSERT_TRUE(host.start(arguments, c.environment));
            EXPECT_TRUE(host.exitedWith(1, 20s)) << host.errorOutput();
            // The whole output is compared, so one extra line from a library would fail the test.
            EXPECT_EQ(host.errorOutput(), c.says);
        }
    }
}

TEST(PaneHostCommandLine, ExtraArgumentsAreAUsageError) {
    ChildProcess host;
    ASSERT_TRUE(
        host.start({VELTO_SYSTEM_PREFERENCES, "a", "b"}, {{"QT_QPA_PLATFORM", "offscreen"}}));
    // Status 2 keeps a usage error apart from the 1 given for a refused bundle or a lacking
    // display.
    EXPECT_TRUE(host.exitedWith(2, 20s));
    EXPECT_THAT(host.errorOutput(), StartsWith("usage: SystemPreferences"));
}

} // namespace
