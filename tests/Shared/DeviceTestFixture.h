#pragma once

// A test against a private simulated world: a fresh temporary home (so that saving the
// settings never touches a real file) and an `iokit-sim` of the test's own, with helpers
// that stage situations through its command line and read back what its driver saw.

#include "SimulatorProcess.h"
#include "TemporaryHome.h"

#include "Shared/OrvaneDriverInterface.h"

#include <IOKit/IOKitLib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
    std::vector<int64_t> messageIds; // "MessageId" of each recorded message dictionary
};

class DeviceTestFixture : public ::testing::Test {
protected:
    void SetUp() override { fSimulator.emplace(); }
    void TearDown() override { fSimulator.reset(); }

    // Runs a command that must succeed; its standard output.
    std::string Sim(const std::vector<std::string>& arguments) {
        TestSupport::SimulatorProcess::Result result = fSimulator->run(arguments);
        EXPECT_EQ(result.status, 0) << Joined(arguments) << ": " << result.err;
        return result.out;
    }

    // Attaches a Velto (by default under the primary driver); returns its id.
    std::string Attach(const std::vector<std::string>& options = {}) {
        return std::to_string(fSimulator->attach(options));
    }

    std::vector<DriverCall> Calls(const std::string& device) {
        std::vector<DriverCall> calls;
        TestSupport::Json log = fSimulator->calls(Id(device));
        for (const TestSupport::Json& logged : log.array()) {
            DriverCall call;
            call.selector = static_cast<uint32_t>(logged["selector"].integer());
            for (const TestSupport::Json& scalar : logged["scalars"].array()) {
                call.scalars.push_back(static_cast<uint64_t>(scalar.number()));
            }
            call.structure = logged["structure"].string();
            call.status = static_cast<uint32_t>(logged["status"].number());
            calls.push_back(call);
        }
        return calls;
    }

    DeviceState Device(const std::string& device) {
        TestSupport::Json json = fSimulator->device(Id(device));
        DeviceState state;
        const TestSupport::Json& record = json["record"];
        for (size_t i = 0; i < 3; ++i) {
            state.volume[i] = static_cast<int>(record["volume"][i].integer());
        }
        state.isOutputMute = static_cast<int>(record["isOutputMute"].integer());
        state.isOutputLinked = static_cast<int>(record["isOutputLinked"].integer());
        state.bitDepth = static_cast<int>(record["bitDepth"].integer());
        state.isFixedOnLoad = static_cast<int>(record["isFixedOnLoad"].integer());
        state.connections = static_cast<int>(json["connections"].integer());
        state.attached = json["attached"].boolean();
        for (const char* property : {"1", "1002", "1003", "1004", "1005", "1006"}) {
            if (json["properties"].has(property)) {
                state.properties[property] = json["properties"][property].integer();
            }
        }
        for (const TestSupport::Json& message : json["messages"].array()) {
            if (message.has(kOrvaneMessageIdKey)) {
                state.messageIds.push_back(message[kOrvaneMessageIdKey].integer());
            }
        }
        return state;
    }

    TestSupport::TemporaryHome fHome;

private:
    static uint32_t Id(const std::string& device) {
        return static_cast<uint32_t>(std::stoul(device));
    }
    static std::string Joined(const std::vector<std::string>& words) {
        std::string text;
        for (const std::string& word : words) {
            text += (text.empty() ? "" : " ") + word.substr(0, 40);
        }
        return text;
    }

    std::optional<TestSupport::SimulatorProcess> fSimulator;
};
