// The helper-tool request protocol between real processes: the client against test tools
// built on the tool side, with a private authorization service.

#include "Shared/Uninstallers/MoreIsBetter/MoreCFQ.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreSecurity.h"
#include "Shared/Uninstallers/MoreIsBetter/MoreUNIX.h"

#include "AuthorizationWorld.h"
#include "TemporaryHome.h"

#include <CoreFoundation/CFRef.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Runs the client side of the helper-tool protocol against real tool processes and checks the
// response, the status and what is left open afterwards. An environment variable, inherited by the
// tool, selects how the tool behaves, and the fixture supplies an authorization, a request and the
// capture of the client's diagnostics. Requests that the normal client would not send go through a
// raw client that writes bytes to a socket pair. The last tests start no process and check only
// the conversions between statuses, exit statuses and response numbers.
std::string ToolPath() {
    return std::string(std::getenv("VELTO_BUILD_DIR")) +
           "/tests/Shared/Uninstallers/MoreIsBetter/TestHelperTool";
}

// Asks for each number's flags, which succeeds only for an open descriptor. Comparing the count
// before and after a call shows a leaked one below 1024.
int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

class HelperToolProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MoreUNIXIgnoreSIGPIPE(), 0);
        // Skipping in SetUp also skips the test's body, so the tests can take fAuth and fRequest
        // as made.
        if (std::string why = TestSupport::AuthorizationWorld::whyUnavailable(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        // The client is root: its authorization needs no dialog, and the tools it starts
        // run as root, so they answer without repairing themselves.
        fWorld = std::make_unique<TestSupport::AuthorizationWorld>();
        // Set before AuthorizationCreate, which has to find this world's service and not the
        // machine's.
        for (const auto& [name, value] : fWorld->clientEnvironment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &fAuth),
                  errAuthorizationSuccess);
        fRequest.reset(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks));
        // The echo mode sends this entry back, which is how a test recognises its own request in
        // the response.
        CFDictionarySetValue(fRequest.get(), CFSTR("Question"), CFSTR("42"));
    }
    void TearDown() override {
        ::unsetenv("VELTO_TEST_TOOL_MODE");
        // Null when SetUp skipped or failed early. Freed here while fWorld still exists, since the
        // members are destroyed only after TearDown.
        if (fAuth != nullptr) {
            AuthorizationFree(fAuth, kAuthorizationFlagDestroyRights);
        }
    }

    // Runs the request in the tool at path with the mode; the client's diagnostics come
    // back in *diagnostics.
    OSStatus Run(const std::string& mode, CFDictionaryRef* response, std::string* diagnostics,
                 const std::string& path = ToolPath()) {
        ::setenv("VELTO_TEST_TOOL_MODE", mode.c_str(), 1);
        auto url = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
            static_cast<CFIndex>(path.size()), false));
        // Empties what was written earlier, so that it does not end up in the captured text. The
        // flush after the call does the same for the client's last words.
        std::fflush(stderr);
        ::testing::internal::CaptureStderr();
        OSStatus err =
            MoreSecExecuteRequestInHelperTool(url.get(), fAuth, fRequest.get(), response);
        std::fflush(stderr);
        *diagnostics = ::testing::internal::GetCapturedStderr();
        return err;
    }

    TestSupport::TemporaryHome fTree;
    std::unique_ptr<TestSupport::AuthorizationWorld> fWorld;
    AuthorizationRef fAuth = nullptr;
    CFRef<CFMutableDictionaryRef> fRequest;
};

TEST_F(HelperToolProtocol, AnAnsweringToolGivesItsResponseWithTheErrorNumber) {
    CFDictionaryRef response = nullptr;
    std::string diagnostics;
    ASSERT_EQ(Run("echo", &response, &diagnostics), noErr) << diagnostics;
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(response, CFSTR("Question")), CFSTR("42")));
    // Comparing addresses is enough, as there is only one true value in Core Foundation.
    EXPECT_EQ(CFDictionaryGetValue(response, CFSTR("Echoed")), kCFBooleanTrue);
    EXPECT_EQ(MoreSecGetErrorFromResponse(response), 0);
    EXPECT_EQ(diagnostics, "");
    // A response that came back belongs to the caller.
    CFRelease(response);
}

TEST_F(HelperToolProtocol, TheCommandsStatusTravelsInTheResponseUnlessItHoldsOne) {
    // In both modes the command ends with 7. The second one's response already holds an error
    // number of 0, and that one stands.
    struct Case {
        const char* mode;
        OSStatus errorNumber;
    } cases[] = {{"return7", 7}, {"return7with0", 0}};
    for (const Case& c : cases) {
        CFDictionaryRef response = nullptr;
        std::string diagnostics;
        ASSERT_EQ(Run(c.mode, &response, &diagnostics), noErr) << c.mode << diagnostics;
        EXPECT_EQ(MoreSecGetErrorFromResponse(response), c.errorNumber) << c.mode;
        CFRelease(response);
    }
}

TEST_F(HelperToolProtocol, TwoDescriptorsArriveInOrderAndAreUsable) {
    CFDictionaryRef response = nullptr;
    std::string diagnostics;
    ASSERT_EQ(Run("twoDescriptors", &response, &diagnostics), noErr) << diagnostics;
    // Borrowed from the response, not owned, so it must not be used after the response is
    // released.
    auto descriptors =
        static_cast<CFArrayRef>(CFDictionaryGetValue(response, kMoreSecFileDescriptorsKey));
    ASSERT_NE(descriptors, nullptr);
    ASSERT_EQ(CFArrayGetCount(descriptors), 2);
    const char* expected[] = {"first", "second"};
    for (CFIndex i = 0; i < 2; ++i) {
        int fd = -1;
        ASSERT_TRUE(
            CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(descriptors, i)),
                             kCFNumberIntType, &fd));
        char buffer[16] = {};
        // The tool's copy of the write end is gone: the read reaches the end after the text.
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        // A failed read gives -1, which as a length would be enormous, hence the test for more
        // than zero.
        EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), expected[i]);
        EXPECT_EQ(::read(fd, buffer, sizeof(buffer)), 0);
    }
    // The array holds plain numbers, so releasing the response would not close the descriptors.
    // They are closed first, while the array is still there.
    MoreSecCloseDescriptorArray(descriptors);
    CFRelease(response);
}

TEST_F(HelperToolProtocol, ToolsThatFailGiveTheirExitStatusAndNoResponse) {
    // Exit statuses 1 to 3 each have an error of their own, while 4, the unlisted 5 and a crash
    // all fall to the unknown error.
    struct Case {
        const char* mode;
        OSStatus status;
    } cases[] = {
        {"exit1", kHelperToolInternalErr},
        {"exit2", kHelperToolDeniedErr},
        {"exit3", kHelperToolCanceledErr},
        {"exit4", kHelperToolUnknownErr},
        {"exit5", kHelperToolUnknownErr},
        {"crash", kHelperToolUnknownErr},
        // Hung up without a whole response, then exited 0: no answer, not success.
        {"closeEarly", EPIPE},
        {"partial", EPIPE},
    };
    for (const Case& c : cases) {
        // Counted around each case, because a failing call has to close its end of the channel as
        // well.
        const int before = OpenDescriptors();
        CFDictionaryRef response = nullptr;
        std::string diagnostics;
        EXPECT_EQ(Run(c.mode, &response, &diagnostics), c.status) << c.mode;
        EXPECT_EQ(response, nullptr) << c.mode;
        EXPECT_EQ(OpenDescriptors(), before) << c.mode;
    }
}

// A caller started with its standard input, or input and output, closed gets socket ends
// on those numbers; the tool still gets its channel.
TEST_F(HelperToolProtocol, ACallerWithoutStandardDescriptorsStillReachesTheTool) {
    // The first round closes descriptor 0 alone, the second 0 and 1. New descriptors take the
    // lowest free numbers, so the client's sockets land there.
    for (int closedUpTo : {0, 1}) {
        // Close-on-exec keeps both ends out of the tool, which would otherwise hold the pipe open.
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        // The child closes 0 and perhaps 1, and the pipe must not be among them.
        ASSERT_GT(report[0], STDOUT_FILENO);
        const pid_t child = ::fork();
        if (child == 0) {
            for (int fd = 0; fd <= closedUpTo; ++fd) {
                ::close(fd);
            }
            // Nothing may open a descriptor before the call (Run's capture of standard error
            // would).
            ::setenv("VELTO_TEST_TOOL_MODE", "echo", 1);
            // Building the path and the URL opens nothing, so the freed numbers are still free
            // when the client makes its sockets.
            const std::string path = ToolPath();
            auto url = CFRef<CFURLRef>::adopt(CFURLCreateFromFileSystemRepresentation(
                nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                static_cast<CFIndex>(path.size()), false));
            CFDictionaryRef response = nullptr;
            OSStatus err =
                MoreSecExecuteRequestInHelperTool(url.get(), fAuth, fRequest.get(), &response);
            // A success without the echoed mark becomes -1. The whole status goes through the
            // pipe, because an exit status would keep only its low eight bits.
            if (err == noErr && CFDictionaryGetValue(response, CFSTR("Echoed")) != kCFBooleanTrue) {
                err = -1;
            }
            (void)MoreUNIXWrite(report[1], &err, sizeof(err), nullptr);
            ::_exit(0);
        }
        ::close(report[1]);
        // Neither success nor the child's own -1, so it shows when nothing arrived. The write end
        // was closed just above, which lets the read come to an end even if the child died without
        // writing.
        OSStatus err = -2;
        EXPECT_EQ(MoreUNIXRead(report[0], &err, sizeof(err), nullptr), 0);
        ::close(report[0]);
        EXPECT_EQ(err, noErr) << "descriptors 0 to " << closedUpTo << " closed";
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
}

TEST_F(HelperToolProtocol, AMissingToolGives5364WithARunOfRecords) {
    CFDictionaryRef response = nullptr;
    std::string diagnostics;
    EXPECT_EQ(Run("echo", &response, &diagnostics, (fTree.tree() / "missing").string()),
              kHelperToolUnknownErr);
    EXPECT_EQ(response, nullptr);
    // The tool never read: the request meets a closed socket (EPIPE, or ECONNRESET when
    // it was still unread) or the response never comes; every later step reports, and
    // the exit status decides.
    const std::string source = "Shared/Uninstallers/MoreIsBetter/MoreSecurity";
    // The number is part of the expected text, so a change that moves these records has to be
    // carried over here. The error after it is left open because it can vary from run to run.
    EXPECT_NE(diagnostics.find(source + ":2257: error "), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find(source + ":2283: error "), std::string::npos) << diagnostics;
    // The last record must be the one with the final status; 14F4 is 5364 in hexadecimal.
    EXPECT_TRUE(diagnostics.ends_with(source + ":2304: error 5364 (14F4)")) << diagnostics;
    EXPECT_EQ(diagnostics.find('\n'), std::string::npos) << "records have no line end";
}

TEST_F(HelperToolProtocol, FramesAreReadUpToOneMebibyte) {
    // 1048576 is 1024 times 1024 and is the largest length accepted; one more is refused. A length
    // of 1 passes the length check, but a single byte is no property list. The mode's name carries
    // the length, as in "frame1048576".
    struct Case {
        std::size_t length;
        OSStatus status;
    } cases[] = {
        {0, paramErr},
        {1, coreFoundationUnknownErr},
        {1048576, noErr},
        {1048577, memFullErr},
    };
    for (const Case& c : cases) {
        CFDictionaryRef response = nullptr;
        std::string diagnostics;
        EXPECT_EQ(Run("frame" + std::to_string(c.length), &response, &diagnostics), c.status)
            << c.length;
        // A response is handed out exactly when the status is noErr.
        EXPECT_EQ(response != nullptr, c.status == noErr) << c.length;
        if (response != nullptr) {
            EXPECT_EQ(MoreSecGetErrorFromResponse(response), 0);
            CFRelease(response);
        }
    }
}

// A raw client: the tool started on a socket pair, sent an external form and `request`
// bytes; its wait status comes back, and whether it answered anything.
int RunToolWithRawRequest(AuthorizationRef auth, const std::string& request, bool* answered) {
    int comm[2];
    // Close-on-exec closes the original ends when the tool starts, and the copies made by dup2
    // stay open as its input and output. If the tool kept the other end, it would never see its
    // own input end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, comm) != 0) {
        return -1;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(comm[0], 0);
        ::dup2(comm[0], 1);
        const std::string path = ToolPath();
        ::setenv("VELTO_TEST_TOOL_MODE", "exit9", 1); // a command that runs would show
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(comm[0]);
    // The external form has a fixed size and goes first. What follows is sent exactly as given,
    // whether or not it makes a proper frame.
    AuthorizationExternalForm form;
    AuthorizationMakeExternalForm(auth, &form);
    (void)MoreUNIXWrite(comm[1], &form, sizeof(form), nullptr);
    (void)MoreUNIXWrite(comm[1], request.data(), request.size(), nullptr);
    ::shutdown(comm[1], SHUT_WR);
    // Only the sending side was shut down, so the tool sees the end of its input and can still
    // answer. The read gives 0 when it closes without a word, and a single byte is enough to count
    // as an answer.
    char c;
    *answered = ::read(comm[1], &c, 1) > 0;
    ::close(comm[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST_F(HelperToolProtocol, ARequestTheToolCannotReadRunsNoCommand) {
    // A well-formed property list whose top value is a string, so it gets past the parser and
    // fails only for its type.
    const std::string notADictionary = "<?xml version=\"1.0\"?><plist version=\"1.0\">"
                                       "<string>x</string></plist>";
    // Puts the length in front as four bytes in the machine's own order. It is passed separately
    // from the body so that a frame can announce more than it holds, as with 1048577 and an empty
    // body.
    auto frame = [](const std::string& body, uint32_t length) {
        return std::string(reinterpret_cast<const char*>(&length), 4) + body;
    };
    // The last entry gives its size explicitly, since the zero byte would otherwise end the text
    // after one character.
    const std::string cases[] = {
        frame("", 0),
        frame("", 1048577),
        frame("not xml", 7),
        frame(notADictionary, static_cast<uint32_t>(notADictionary.size())),
        std::string("\x05\x00", 2), // the stream ends inside the length
    };
    for (const std::string& request : cases) {
        // Starts as true, so the call must have cleared it for the check to pass.
        bool answered = true;
        int status = RunToolWithRawRequest(fAuth, request, &answered);
        ASSERT_TRUE(WIFEXITED(status));
        // The mode asks for exit 9, so this status also shows that the command was not reached.
        EXPECT_EQ(WEXITSTATUS(status), kHelperToolResultUnknown);
        EXPECT_FALSE(answered);
    }
}

TEST(HelperToolResults, StatusesAndExitStatusesMapBothWays) {
    // Several statuses share one result: -60005 and 5362 both give 2, and -50, EPIPE and 5365 all
    // fall to 4. The way back can therefore not restore the original status.
    struct ToResult {
        OSStatus status;
        int result;
    } toResult[] = {{0, 0},    {-60005, 2}, {-60006, 3}, {5361, 1}, {5364, 4},
                    {5365, 4}, {EPIPE, 4},  {-50, 4},    {5362, 2}, {5363, 3}};
    for (const ToResult& c : toResult) {
        EXPECT_EQ(MoreSecErrorToHelperToolResult(c.status), c.result) << c.status;
    }
    // Results outside the known range, such as 5 and -1, become 5364 like the unknown result 4.
    struct ToError {
        int result;
        OSStatus status;
    } toError[] = {{0, 0}, {1, 5361}, {3, 5363}, {4, 5364}, {5, 5364}, {-1, 5364}};
    for (const ToError& c : toError) {
        EXPECT_EQ(MoreSecHelperToolResultToError(c.result), c.status) << c.result;
    }
}

TEST(HelperToolResults, TheErrorNumberOfAResponse) {
    auto response = CFRef<CFMutableDictionaryRef>::adopt(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // A response without an error number counts as an error and not as success.
    EXPECT_EQ(MoreSecGetErrorFromResponse(response.get()), coreFoundationUnknownErr);
    // The same digits as a string are not converted, and the type alone makes the response
    // unusable.
    CFDictionarySetValue(response.get(), kMoreSecErrorNumberKey, CFSTR("5363"));
    EXPECT_EQ(MoreSecGetErrorFromResponse(response.get()), coreFoundationUnknownErr);
    int value = 5363;
    auto number = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberIntType, &value));
    // Replaces the string under the same key. Now that the value is a number, it is returned as it
    // is.
    CFDictionarySetValue(response.get(), kMoreSecErrorNumberKey, number.get());
    EXPECT_EQ(MoreSecGetErrorFromResponse(response.get()), 5363);
}

} // namespace
