// Which socket a client looks for: IOKIT_SOCKET, else its older name IOKIT_SIM_SOCKET,
// else the machine-wide socket that either server listens on.

#include <IOKit/protocol/ServerChannel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Each case sets or unsets the two environment variables, asks ServerChannel::socketPath() for the
// path and compares it with the one expected. SetUp() applies the case's variables before the body
// runs and TearDown() unsets both, so a case never sees the values of the one before.
struct SocketCase {
    const char* name;
    std::optional<std::string> socket;
    std::optional<std::string> simSocket;
    std::string expected;
};

class SocketPath : public ::testing::TestWithParam<SocketCase> {
protected:
    void SetUp() override {
        Set("IOKIT_SOCKET", GetParam().socket);
        Set("IOKIT_SIM_SOCKET", GetParam().simSocket);
    }
    void TearDown() override {
        ::unsetenv("IOKIT_SOCKET");
        ::unsetenv("IOKIT_SIM_SOCKET");
    }
    // nullopt removes the variable, while an empty string leaves it set but empty, so the cases
    // can tell the two apart. The 1 makes setenv replace a value the test program inherited.
    static void Set(const char* variable, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(variable, value->c_str(), 1);
        } else {
            ::unsetenv(variable);
        }
    }
};

TEST_P(SocketPath, TheNewNameWinsOverTheOldOneAndEmptyCountsAsUnset) {
    EXPECT_EQ(IOKitServer::ServerChannel::socketPath(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, SocketPath,
    ::testing::Values(SocketCase{"Neither", std::nullopt, std::nullopt, "/run/iokit/socket"},
                      SocketCase{"OnlyTheOldName", std::nullopt, "/tmp/old", "/tmp/old"},
                      SocketCase{"OnlyTheNewName", "/tmp/new", std::nullopt, "/tmp/new"},
                      SocketCase{"Both", "/tmp/new", "/tmp/old", "/tmp/new"},
                      SocketCase{"NewNameEmpty", "", "/tmp/old", "/tmp/old"},
                      SocketCase{"BothEmpty", "", "", "/run/iokit/socket"}),
    [](const ::testing::TestParamInfo<SocketCase>& param) { return param.param.name; });

} // namespace
