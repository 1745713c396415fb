/*
 * Parses a client's words, looks the answer up in the devices and the registry, and replies with a
 * status and either JSON or text. run() takes the first word as the command and hands the rest to
 * device() or await(), or answers registry and devices itself. await() replies at once when enough
 * calls have succeeded; otherwise it leaves a Waiter with a timer, and answerWaiters() sends the
 * reply later. The device map is held by reference, so it has to outlive this object.
 */
#include "HostCommands.h"

#include "RegistryListing.h"

#include <System/ErrorOr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace IOKitServer {

namespace {

constexpr int kUnknownDevice = 1;
constexpr int kWrongCommand = 2;
constexpr int kTimedOut = 4;
// The command's own process gives up on a reply after ten seconds.
constexpr double kLongestWait = 9;

const char* const kUsage =
    "usage: iokit-host registry [--json] | devices [--json] | device ID [--json]\n"
    "       iokit-host await ID SELECTOR [COUNT] [--timeout SECONDS]\n"
    "The real bus answers only these commands, which read and change nothing.\n";

// Adds the line break and the usage itself, so callers pass a bare sentence. An unknown device is
// answered without the usage, as that command was well formed.
Reply wrong(const std::string& message) {
    return Reply::command(kWrongCommand, "", "iokit-host: " + message + "\n" + kUsage);
}

// A whole decimal or 0x-hexadecimal number of 32 bits; EINVAL for anything else.
Platform::ErrorOr<uint32_t> number32(const std::string& text) {
    const Platform::Error notOne =
        Platform::Error::fromCode(EINVAL, "not a 32-bit number: " + text);
    // strtoull accepts a sign and negates modulo 2^64, so "-18446744073709551615" would come out
    // as 1; a leading sign is refused before it runs.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return notOne;
    }
    // strtoull sets errno on overflow but does not clear it, so an old value would look like a
    // failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // `end` catches trailing text such as "12x"; 0x100000000 still fits the wider type and is
    // refused by the comparison.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFull) {
        return notOne;
    }
    return static_cast<uint32_t>(value);
}

// Takes the flag out wherever it stands, but one occurrence per call: the second of two --json
// stays behind and fails the caller's check of what is left.
bool takeFlag(std::vector<std::string>& arguments, const std::string& flag) {
    const auto it = std::find(arguments.begin(), arguments.end(), flag);
    if (it == arguments.end()) {
        return false;
    }
    arguments.erase(it);
    return true;
}

// `digits` is a minimum width: 0x763 with 4 gives 0x0763, and a longer value is printed in full.
// The buffer has room for the prefix and all 16 digits of a 64-bit value.
std::string hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

Json recordJson(const SettingsRecord& r) {
    return {{"volume", {r.volume(0), r.volume(1), r.volume(2)}},
            {"isOutputMute", r.isOutputMute()},
            {"isOutputLinked", r.isOutputLinked()},
            {"bitDepth", r.bitDepth()},
            {"isFixedOnLoad", r.isFixedOnLoad()}};
}

Json controlsJson(const VeltoMixer& mixer) {
    Json controls = Json::array();
    // A control that cannot be read stays in the list with empty values and an error, so one
    // failure does not hide the others.
    for (const auto& reading : mixer.readControls()) {
        Json control = {{"use", reading.use},
                        {"name", reading.control->name()},
                        {"numid", reading.control->numid()},
                        {"minimum", reading.control->minimum()},
                        {"maximum", reading.control->maximum()},
                        {"values", reading.values.valueOr({})}};
        // As alsa-lib gives it: a negative errno.
        if (reading.values.isError()) {
            control["error"] = -reading.values.error().code();
        }
        controls.push_back(std::move(control));
    }
    return controls;
}

// The driver type the registry shows below the device, as clients see it.
Json driverType(const RegistryEntry* usb) {
    if (usb == nullptr) {
        return nullptr;
    }
    std::vector<RegistryEntry*> below;
    Registry::collectDescendants(*usb, true, below);
    // HostDevice::buildDriverTree() sets this to Primary on its own driver's nub and to Generic
    // for another Linux driver on a device that counts as Velto. The first entry found with it
    // decides; none gives null.
    for (const RegistryEntry* entry : below) {
        if (const PropertyValue* type = entry->properties().find("OrvaneDriverType")) {
            return PropertyJson::from(*type);
        }
    }
    return nullptr;
}

} // namespace

HostCommands::HostCommands(Server& server, const Devices& devices)
    : fServer(server), fDevices(devices) {}

// The map is keyed by path, so finding an id takes a walk through it. The pointer is borrowed from
// the map: use it within the command and do not keep it.
HostDevice* HostCommands::find(uint32_t id) const {
    for (const auto& [syspath, device] : fDevices) {
        if (device->id() == id) {
            return device.get();
        }
    }
    return nullptr;
}

// An unknown device counts as 0 calls, so an await whose device has left the map runs into its
// timeout.
size_t HostCommands::successfulCalls(uint32_t device, uint32_t selector) const {
    const HostDevice* found = find(device);
    return found != nullptr ? found->successfulCalls(selector) : 0;
}

// Absent facts become null rather than missing keys, except `controls`, which is an empty array
// without a driver. vendor and product are the ids in the Linux state; the registry entry may show
// others, as HostDevice::buildTree() replaces them for a device that counts as Velto.
Json HostCommands::deviceJson(const HostDevice& device) const {
    const UsbDeviceState& s = device.state();
    const RegistryEntry* usb = device.usbEntry();
    const HostVeltoDriver* driver = device.driver();
    Json json = Json::object();
    json["id"] = device.id();
    json["vendor"] = s.vendor;
    json["product"] = s.product;
    json["firmware"] = s.bcdDevice;
    json["location"] = s.locationID;
    json["attached"] = device.isAttached();
    json["velto"] = device.countsAsVelto();
    json["linuxDriver"] = s.driver.empty() ? Json(nullptr) : Json(s.driver);
    json["driverType"] = driverType(usb);
    json["card"] = s.card >= 0 ? Json(s.card) : Json(nullptr);
    json["path"] = s.syspath;
    json["connections"] = device.openConnectionCount();
    json["open"] = device.openedBy() != 0;
    json["entry"] = usb != nullptr ? Json(usb->id()) : Json(nullptr);
    json["userClient"] =
        device.userClientServiceID() != 0 ? Json(device.userClientServiceID()) : Json(nullptr);
    json["record"] = driver != nullptr ? recordJson(driver->record()) : Json(nullptr);
    json["controls"] = driver != nullptr ? controlsJson(driver->mixer()) : Json::array();
    return json;
}

std::string HostCommands::deviceText(const HostDevice& device) const {
    const UsbDeviceState& s = device.state();
    const HostVeltoDriver* driver = device.driver();
    std::string out;
    out += "id " + std::to_string(device.id()) + "\n";
    out += "vendor " + hex(s.vendor, 4) + "\n";
    out += "product " + hex(s.product, 4) + "\n";
    out += "firmware " + hex(s.bcdDevice, 4) + "\n";
    out += "location " + hex(s.locationID, 8) + "\n";
    out += std::string("attached ") + (device.isAttached() ? "yes" : "no") + "\n";
    out += std::string("velto ") + (device.countsAsVelto() ? "yes" : "no") + "\n";
    out += "linux driver " + (s.driver.empty() ? std::string("none") : s.driver) + "\n";
    const Json type = driverType(device.usbEntry());
    out +=
        "driver type " + (type.is_string() ? type.get<std::string>() : std::string("none")) + "\n";
    out += "card " + (s.card >= 0 ? std::to_string(s.card) : std::string("none")) + "\n";
    out += "path " + s.syspath + "\n";
    out += "connections " + std::to_string(device.openConnectionCount()) + "\n";
    // The record and the controls come from the driver, so without one the text ends with the
    // connections.
    if (driver == nullptr) {
        return out;
    }
    const SettingsRecord& r = driver->record();
    out += "record volume " + std::to_string(r.volume(0)) + " " + std::to_string(r.volume(1)) +
           " " + std::to_string(r.volume(2)) + ", mute " + std::to_string(r.isOutputMute()) +
           ", linked " + std::to_string(r.isOutputLinked()) + ", bitDepth " +
           std::to_string(r.bitDepth()) + ", fixed " + std::to_string(r.isFixedOnLoad()) + "\n";
    for (const auto& reading : driver->mixer().readControls()) {
        out += "control " + reading.use + " \"" + reading.control->name() + "\"";
        if (reading.values.isError()) {
            out += " unreadable (error ";
            out += std::to_string(-reading.values.error().code()) + ")\n";
            continue;
        }
        for (const long value : *reading.values) {
            out += ' ';
            out += std::to_string(value);
        }
        out += " (";
        out += std::to_string(reading.control->minimum()) + " to " +
               std::to_string(reading.control->maximum()) + ")\n";
    }
    return out;
}

Reply HostCommands::run(const ClientSession& session, const std::vector<std::string>& original) {
    std::vector<std::string> arguments = original;
    if (arguments.empty()) {
        return wrong("no command given");
    }
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());
    if (command == "registry" || command == "devices") {
        const bool json = takeFlag(arguments, "--json");
        if (!arguments.empty()) {
            return wrong(command + " takes only --json");
        }
        if (command == "registry") {
            const RegistryEntry& root = fServer.registry().root();
            return Reply::command(0,
                                  json ? PropertyJson::print(RegistryListing::json(root)) + "\n"
                                       : RegistryListing::text(root),
                                  "");
        }
        // The list is JSON with or without the flag, in the order of the sysfs paths by which the
        // map is sorted.
        Json all = Json::array();
        for (const auto& [syspath, device] : fDevices) {
            all.push_back(deviceJson(*device));
        }
        return Reply::command(0, PropertyJson::print(all) + "\n", "");
    }
    if (command == "device") {
        return device(arguments);
    }
    if (command == "await") {
        return await(session, arguments);
    }
    return wrong("the real bus has no command \"" + command + "\"");
}

Reply HostCommands::device(std::vector<std::string> arguments) {
    const bool json = takeFlag(arguments, "--json");
    if (arguments.size() != 1) {
        return wrong("device takes a device id and --json");
    }
    const auto id = number32(arguments[0]);
    // A malformed id is a wrong command (status 2); a well-formed one that no device has gives
    // status 1.
    if (!id) {
        return wrong("bad device id \"" + arguments[0] + "\"");
    }
    const HostDevice* found = find(*id);
    if (found == nullptr) {
        return Reply::command(kUnknownDevice, "",
                              "iokit-host: no device with id " + arguments[0] + "\n");
    }
    return Reply::command(
        0, json ? PropertyJson::print(deviceJson(*found)) + "\n" : deviceText(*found), "");
}

Reply HostCommands::await(const ClientSession& session, std::vector<std::string> arguments) {
    double timeout = 5;
    const auto flag = std::find(arguments.begin(), arguments.end(), "--timeout");
    if (flag != arguments.end()) {
        char* end = nullptr;
        // A --timeout at the very end has no value. The empty text stands for that and is refused
        // below, where strtod alone would give 0.
        const char* text = flag + 1 != arguments.end() ? (flag + 1)->c_str() : "";
        timeout = std::strtod(text, &end);
        // strtod also reads "nan" and "inf", hence isfinite; `*end` refuses a trailing unit such
        // as "5s".
        if (*text == '\0' || *end != '\0' || !std::isfinite(timeout) || timeout < 0 ||
            timeout > kLongestWait) {
            return wrong("--timeout takes a number of seconds up to 9");
        }
        // Both words are there, as a missing value has been refused, so flag + 2 stays within the
        // vector.
        arguments.erase(flag, flag + 2);
    }
    if (arguments.size() < 2 || arguments.size() > 3) {
        return wrong("await takes a device id, a selector and a count");
    }
    const auto id = number32(arguments[0]);
    const auto selector = number32(arguments[1]);
    const auto count =
        arguments.size() == 3 ? number32(arguments[2]) : Platform::ErrorOr<uint32_t>(1u);
    if (!id) {
        return wrong("bad device id \"" + arguments[0] + "\"");
    }
    if (!selector || !count || *count < 1) {
        return wrong("await takes a selector and a count of at least 1");
    }
    if (find(*id) == nullptr) {
        return Reply::command(kUnknownDevice, "",
                              "iokit-host: no device with id " + arguments[0] + "\n");
    }
    // The count includes calls made before this command: after three successes an await of 2 is
    // answered at once with 3.
    const size_t calls = successfulCalls(*id, *selector);
    if (calls >= *count) {
        return Reply::command(0, std::to_string(calls) + "\n", "");
    }
    // The deadline is on the server's clock, with which answerWaiters() compares it. The timer's
    // handler names no waiter: it goes through the whole list, so others that are due are answered
    // too.
    const double deadline = fServer.now() + timeout;
    fWaiters.push_back({session.id, *id, *selector, *count, deadline,
                        fServer.loop().addTimer(deadline, [this] { answerWaiters(); })});
    return Reply::later();
}

void HostCommands::answerWaiters() {
    if (fWaiters.empty()) {
        return;
    }
    const double now = fServer.now();
    // The list is emptied first and waiters that must go on are put back, so one added during the
    // loop would not disturb the iteration. Answered waiters and their timers are destroyed when
    // `waiting` goes out of scope.
    std::vector<Waiter> waiting;
    waiting.swap(fWaiters);
    for (Waiter& waiter : waiting) {
        const size_t calls = successfulCalls(waiter.device, waiter.selector);
        // The calls are checked before the time, so an await satisfied just at its deadline still
        // succeeds. One that times out also gives the number reached: 2 of 3 calls prints 2 with
        // status 4.
        if (calls >= waiter.count) {
            fServer.sendReply(waiter.session, Reply::command(0, std::to_string(calls) + "\n", ""));
        } else if (now >= waiter.deadline) {
            fServer.sendReply(waiter.session,
                              Reply::command(kTimedOut, std::to_string(calls) + "\n",
                                             "iokit-host: timed out after " +
                                                 std::to_string(calls) + " of " +
                                                 std::to_string(waiter.count) + " calls\n"));
        } else if (fServer.hasSession(waiter.session)) {
            // A waiter whose calls and deadline are both still to come is kept while its session
            // exists; otherwise it is dropped without a reply.
            fWaiters.push_back(std::move(waiter));
        }
    }
}

} // namespace IOKitServer
