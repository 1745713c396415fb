#pragma once

// The world a daemon test runs in: a temporary home and machine-wide folders (so the
// shared settings file is private to the test), a private simulator, and the daemon
// itself as a real process. Simulator commands go over the simulator's own socket, so
// that a test can poll and churn without starting a process per command.

#include "ChildProcess.h"
#include "MiniJson.h"
#include "SimulatorProcess.h"
#include "TemporaryHome.h"

#include <IOKit/protocol/ServerChannel.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// The simulator's command line, run inside the simulator without a process of its own.
class SimulatorCommands {
public:
    explicit SimulatorCommands(const std::string& socketPath) {
        if (const auto connected = fChannel.connect(socketPath); !connected) {
            throw std::runtime_error("cannot reach the simulator: " + connected.error().message());
        }
    }

    SimulatorProcess::Result run(const std::vector<std::string>& arguments) {
        auto request = IOKitServer::ServerChannel::request(IOKitServer::Op::Command, 0);
        request.put<uint32_t>(static_cast<uint32_t>(arguments.size()));
        for (const std::string& argument : arguments) {
            request.putString(argument);
        }
        auto reply = fChannel.call(request);
        SimulatorProcess::Result result;
        if (reply.status == 0) {
            result.status = static_cast<int>(reply.fields.get<uint32_t>());
            result.out = reply.fields.getString();
            result.err = reply.fields.getString();
        }
        return result;
    }

    SimulatorProcess::Result check(const std::vector<std::string>& arguments) {
        SimulatorProcess::Result result = run(arguments);
        if (result.status != 0) {
            throw std::runtime_error("iokit-sim " + arguments.front() + " failed: " + result.err);
        }
        return result;
    }

    uint32_t attach(const std::vector<std::string>& options = {}) {
        std::vector<std::string> arguments{"attach"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return static_cast<uint32_t>(std::stoul(check(arguments).lastWord()));
    }
    void detach(uint32_t id) { check({"detach", std::to_string(id)}); }
    Json device(uint32_t id) {
        return Json::parse(check({"device", std::to_string(id), "--json"}).out);
    }
    Json calls(uint32_t id) {
        return Json::parse(check({"calls", std::to_string(id), "--json"}).out);
    }

    // The driver calls with this selector, and how many of them succeeded.
    std::vector<Json> callsOf(uint32_t id, int selector) {
        std::vector<Json> found;
        const Json all = calls(id);
        for (const Json& call : all.array()) {
            if (call["selector"].integer() == selector) {
                found.push_back(call);
            }
        }
        return found;
    }
    // How many whole settings records reached the device's driver.
    size_t pushes(uint32_t id) {
        size_t n = 0;
        for (const Json& call : callsOf(id, 1002)) {
            n += call["status"].integer() == 0;
        }
        return n;
    }

private:
    IOKitServer::ServerChannel fChannel;
};

class DaemonWorld {
public:
    static constexpr const char* kSettingsName = "com.orvane.usb.velto.driver.plist";

    DaemonWorld() : fCommands(fSimulator.socketPath()) {}
    ~DaemonWorld() { stopDaemon(); }

    SimulatorProcess& simulator() { return fSimulator; }
    SimulatorCommands& sim() { return fCommands; }
    ChildProcess& daemon() { return fDaemon; }
    const TemporaryHome& home() const { return fHome; }

    bool startDaemon(const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> argv{VELTO_DAEMON_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return fDaemon.start(argv);
    }
    // Stops the daemon in order (SIGINT); true when it exited with status 0.
    bool stopDaemon() {
        if (!fDaemon.running()) {
            return false;
        }
        fDaemon.signal(SIGINT);
        return fDaemon.exitedWith(0, std::chrono::seconds(10));
    }

    // The shared settings file, where the pane saves and the daemon loads.
    std::filesystem::path settingsPath() const {
        return fHome.sharedUserData() / ".config" / kSettingsName;
    }
    void writeSettingsFile(const std::string& content) const {
        std::filesystem::create_directories(settingsPath().parent_path());
        std::ofstream(settingsPath(), std::ios::binary | std::ios::trunc) << content;
    }
    // Every regular file below the temporary tree.
    std::vector<std::filesystem::path> filesInTree() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fHome.tree())) {
            if (!entry.is_directory()) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // Polls `condition` until it holds or the wait is over.
    static bool waitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool waitForPushes(uint32_t id, size_t count,
                       std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        return waitUntil([&] { return fCommands.pushes(id) >= count; }, wait);
    }

    // The device's settings record as {volume 0, 1, 2, mute, linked, bit depth, fixed}.
    std::vector<int64_t> record(uint32_t id) {
        Json r = fCommands.device(id)["record"];
        return {r["volume"][0].integer(),      r["volume"][1].integer(),
                r["volume"][2].integer(),      r["isOutputMute"].integer(),
                r["isOutputLinked"].integer(), r["bitDepth"].integer(),
                r["isFixedOnLoad"].integer()};
    }

private:
    TemporaryHome fHome;
    SimulatorProcess fSimulator;
    SimulatorCommands fCommands;
    ChildProcess fDaemon;
};

// The default record with the flag that says the settings could not all be loaded.
inline const std::vector<int64_t> kDefaultsNotLoaded = {1152, 0, 0, 0, 1, 1, 1};

} // namespace TestSupport

namespace TestSupport {

// A settings file as the platform writes it, from key and value element pairs in order:
// {"BitDepth", "<integer>0</integer>"}.
inline std::string SettingsXml(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries) {
        xml += "\t<key>" + key + "</key>\n\t" + value + "\n";
    }
    return xml + "</dict>\n</plist>\n";
}

inline std::string Integer(long value) {
    return "<integer>" + std::to_string(value) + "</integer>";
}

// All six keys, as the pane saves them.
inline std::vector<std::pair<std::string, std::string>>
SavedSettings(long bitDepth, long input, long left, long mute, long linked, long right) {
    return {{"BitDepth", Integer(bitDepth)},       {"Input Volume", Integer(input)},
            {"Output Volume Left", Integer(left)}, {"Output Mute", Integer(mute)},
            {"Output Linked", Integer(linked)},    {"Output Volume Right", Integer(right)}};
}

} // namespace TestSupport
