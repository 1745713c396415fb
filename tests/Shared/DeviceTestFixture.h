#pragma once

// A test against a private simulated world: a fresh temporary home (so that saving the
// settings never touches a real file) and an `iokit-sim` of the test's own, with helpers
// that stage situations through its command line and read back what its driver saw.

#include "ChildProcess.h"
#include "TemporaryHome.h"

#include "Shared/OrvaneDriverInterface.h"

#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// One external-method call as the simulated driver logged it.
struct DriverCall {
    uint32_t selector = 0;
    std::vector<uint64_t> scalars;
    std::string structure; // lower-case hex
    uint32_t status = 0;
};

// The parts of a simulated device's state the tests look at.
struct DeviceState {
    int volume[3] = {};
    int isOutputMute = 0;
    int isOutputLinked = 0;
    int bitDepth = 0;
    int isFixedOnLoad = 0;
    int connections = 0;
    bool attached = false;
    std::map<std::string, int64_t> properties;
    std::string messages; // the recorded message dictionaries, as JSON
};

class DeviceTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* build = std::getenv("VELTO_BUILD_DIR");
        ASSERT_NE(build, nullptr) << "run through ctest";
        fProgram = std::string(build) + "/Simulator/iokit-sim";
        fSocket = (fHome.tree() / "iokit-sim.socket").string();
        ASSERT_TRUE(fServer.start({fProgram, "serve", "--socket", fSocket}));
        ::setenv("IOKIT_SIM_SOCKET", fSocket.c_str(), 1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Run({"devices"}).status != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "iokit-sim did not answer: " << fServer.errorOutput();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    struct Result {
        int status = -1;
        std::string output;
        std::string errors;
    };

    // Runs one iokit-sim command against this test's simulator.
    Result Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {fProgram, "--socket", fSocket});
        TestSupport::ChildProcess command;
        Result result;
        if (!command.start(arguments)) {
            return result;
        }
        std::optional<int> status = command.wait(std::chrono::seconds(30));
        result.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        result.output = command.output();
        result.errors = command.errorOutput();
        return result;
    }

    // Runs a command that must succeed.
    std::string Sim(const std::vector<std::string>& arguments) {
        Result result = Run(arguments);
        EXPECT_EQ(result.status, 0) << Joined(arguments) << ": " << result.errors;
        return result.output;
    }

    // Attaches a Velto (by default under the primary driver); returns its id.
    std::string Attach(const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments = {"attach"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::string output = Sim(arguments);
        std::smatch last;
        std::regex word(R"((\S+)\s*$)");
        return std::regex_search(output, last, word) ? last[1].str() : std::string();
    }

    std::vector<DriverCall> Calls(const std::string& device) {
        std::string json = Sim({"calls", device, "--json"});
        std::vector<DriverCall> calls;
        std::regex call(
            R"re(\{"selector": (\d+), "scalars": \[([^\]]*)\], "structure": "([0-9a-f]*)", "status": (\d+))re");
        for (auto it = std::sregex_iterator(json.begin(), json.end(), call);
             it != std::sregex_iterator(); ++it) {
            DriverCall entry;
            entry.selector = static_cast<uint32_t>(std::stoul((*it)[1]));
            entry.scalars = Numbers<uint64_t>((*it)[2]);
            entry.structure = (*it)[3];
            entry.status = static_cast<uint32_t>(std::stoul((*it)[4]));
            calls.push_back(entry);
        }
        return calls;
    }

    DeviceState Device(const std::string& device) {
        std::string json = Sim({"device", device, "--json"});
        DeviceState state;
        std::vector<int64_t> volume = Numbers<int64_t>(Field(json, R"("volume": \[([^\]]*)\])"));
        for (size_t i = 0; i < volume.size() && i < 3; ++i) {
            state.volume[i] = static_cast<int>(volume[i]);
        }
        state.isOutputMute = std::stoi(Field(json, R"("isOutputMute": (-?\d+))", "-1"));
        state.isOutputLinked = std::stoi(Field(json, R"("isOutputLinked": (-?\d+))", "-1"));
        state.bitDepth = std::stoi(Field(json, R"("bitDepth": (-?\d+))", "-1"));
        state.isFixedOnLoad = std::stoi(Field(json, R"("isFixedOnLoad": (-?\d+))", "-1"));
        state.connections = std::stoi(Field(json, R"("connections": (\d+))", "-1"));
        state.attached = Field(json, R"("attached": (true|false))") == "true";
        std::string properties = Field(json, R"("properties": \{([^}]*)\})");
        std::regex property(R"re("(\d+)": (-?\d+))re");
        for (auto it = std::sregex_iterator(properties.begin(), properties.end(), property);
             it != std::sregex_iterator(); ++it) {
            state.properties[(*it)[1]] = std::stoll((*it)[2]);
        }
        state.messages = Field(json, R"("messages": (\[.*?\]), "record")");
        return state;
    }

    TestSupport::TemporaryHome fHome;

private:
    static std::string Joined(const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words) {
            text += (text.empty() ? "" : " ") + word.substr(0, 40);
        }
        return text;
    }
    static std::string Field(const std::string& json, const char* pattern,
                             const char* fallback = "") {
        std::smatch match;
        return std::regex_search(json, match, std::regex(pattern)) ? match[1].str()
                                                                   : std::string(fallback);
    }
    template <typename T> static std::vector<T> Numbers(const std::string& list) {
        std::vector<T> numbers;
        std::regex number(R"(-?\d+)");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), number);
             it != std::sregex_iterator(); ++it) {
            numbers.push_back(static_cast<T>(std::stoll(it->str())));
        }
        return numbers;
    }

    std::string fProgram;
    std::string fSocket;
    TestSupport::ChildProcess fServer;
};
