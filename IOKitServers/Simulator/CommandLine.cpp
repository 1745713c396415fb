/*
 * Turns the words of one iokit-sim command into checks, an action on the simulator and a result
 * made of a status, output text and error text. validate() and execute() share run(): without a
 * simulator it stops once the arguments are accepted, with one it goes on to look up the device
 * and act. Both therefore refuse a malformed line in the same words. The helpers before it parse
 * arguments and render devices and their recorded calls, as JSON or as text. Their errors carry,
 * as context, the words that the user is shown.
 */
#include "CommandLine.h"

#include "NumberParser.h"
#include "PropertyJson.h"
#include "RegistryListing.h"
#include "Simulator.h"
#include "VeltoDriverInterface.h"

#include <IOKit/protocol/PropertyValue.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace IOKitServer {

namespace {

using Arguments = std::vector<std::string>;
using Result = CommandLine::Result;

// Status 2 goes with a refused command line; a well-formed line that names a device not found gets
// 1 from unknownDevice instead.
Result usageError(const std::string& message) {
    return {2, "", "iokit-sim: " + message + "\n" + CommandLine::usage()};
}

// A wrong argument, in words for the one who typed it (the error's context).
Platform::Error refused(std::string words) {
    return Platform::Error::fromCode(EINVAL, std::move(words));
}

// Shows the error's context alone, so an error passed here needs a context that reads well after
// "iokit-sim: ".
Result usageError(const Platform::Error& error) {
    return usageError(error.context());
}

Result unknownDevice(const std::string& id) {
    return {1, "", "iokit-sim: no device with id " + id + "\n"};
}

std::string hex(uint64_t value) {
    // The longest text is "0x", sixteen digits and the terminator, 19 bytes in all.
    char text[32];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char pair[3];
    for (const uint8_t b : bytes) {
        // The width of two keeps leading zeros, so the bytes 10 and 255 give "0aff" and the digits
        // can be split into pairs again.
        std::snprintf(pair, sizeof(pair), "%02x", b);
        out += pair;
    }
    return out;
}

// Separators go before the prefix is looked for and the digits are counted, so "0x0a:ff", "0a ff"
// and "0a,ff" each give the bytes 10 and 255. One prefix at the very start is dropped. A text
// without digits gives an empty list, not an error.
Platform::ErrorOr<std::vector<uint8_t>> parseHex(std::string text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ' && c != ':' && c != ',') {
            digits += c;
        }
    }
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    if (digits.size() % 2 != 0) {
        return refused("an odd number of hex digits");
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // The prefix marks the pair as hexadecimal: "10" has to give 16, not ten.
        const auto byte = NumberParser::parse("0x" + digits.substr(i, 2));
        if (!byte || *byte < 0 || *byte > 0xFF) {
            return refused("not hex digits: " + digits.substr(i, 2));
        }
        bytes.push_back(static_cast<uint8_t>(*byte));
    }
    return bytes;
}

// Takes `--timeout SECONDS` out of the arguments. The command's own process gives up on
// a reply after ten seconds, so a wait must end before that.
Platform::ErrorOr<void> takeTimeout(Arguments& arguments, double& timeout) {
    // Without the flag `timeout` keeps the value it came with. Only the first --timeout is taken
    // out; a second one stays among the arguments.
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--timeout") {
            continue;
        }
        // When --timeout is the last word there is no arguments[i + 1] to read, so the parser is
        // given an empty text.
        const auto seconds =
            NumberParser::parseSeconds(i + 1 < arguments.size() ? arguments[i + 1] : std::string());
        if (!seconds || *seconds > 9) {
            return refused("--timeout takes a number of seconds up to 9");
        }
        timeout = *seconds;
        arguments.erase(arguments.begin() + static_cast<long>(i),
                        arguments.begin() + static_cast<long>(i) + 2);
        return {};
    }
    return {};
}

// The record fields and properties `set` accepts, by identifier or name.
Platform::ErrorOr<uint32_t> settingID(const std::string& name) {
    constexpr uint32_t kLink = number(VeltoProperty::OutputLink);
    constexpr uint32_t kMute = number(VeltoProperty::OutputMute);
    constexpr uint32_t kLeft = number(VeltoProperty::OutputLeftVolume);
    constexpr uint32_t kRight = number(VeltoProperty::OutputRightVolume);
    constexpr uint32_t kInput = number(VeltoProperty::InputVolume);
    // Several names can lead to one identifier, as "left" and "volume1" do. The 8 and 9 are byte
    // positions in the record, not property identifiers, and run() writes those two through
    // setByte.
    static const std::map<std::string, uint32_t> kNames = {
        {"link", kLink},   {"isOutputLinked", kLink}, {"mute", kMute},   {"isOutputMute", kMute},
        {"left", kLeft},   {"volume1", kLeft},        {"right", kRight}, {"volume2", kRight},
        {"input", kInput}, {"volume0", kInput},       {"bitDepth", 8},   {"isFixedOnLoad", 9},
    };
    const auto it = kNames.find(name);
    if (it != kNames.end()) {
        return it->second;
    }
    // As a number, only the firmware property and the run from link to input are accepted.
    // "bitDepth" is therefore a setting, but a typed "8" is not.
    const auto parsed = NumberParser::parse(name);
    if (parsed && (*parsed == number(VeltoProperty::FirmwareVersion) ||
                   (*parsed >= kLink && *parsed <= kInput))) {
        return static_cast<uint32_t>(*parsed);
    }
    return refused("no setting \"" + name + "\"");
}

Json deviceJson(Simulator& simulator, VeltoDevice& device) {
    SettingsRecord& record = device.record();
    Json messages = Json::array();
    for (const auto& message : device.messages()) {
        messages.push_back(PropertyJson::from(message));
    }
    Json properties = Json::object();
    // An overriding firmware property is reported when there is one, else the device's firmware
    // number. The entry can thus differ from the "firmware" field further down.
    properties[std::to_string(number(VeltoProperty::FirmwareVersion))] =
        device.options().firmwareProperty.value_or(device.options().firmware);
    // Counts through the identifiers as consecutive numbers. Each one in the range must be a
    // property the record knows, because the result is dereferenced at once. The signed cast shows
    // levels below zero as negative numbers.
    for (uint32_t id = number(VeltoProperty::OutputLink); id <= number(VeltoProperty::InputVolume);
         ++id) {
        properties[std::to_string(id)] = static_cast<int32_t>(*record.property(id));
    }
    const RegistryEntry* usb = device.usbEntry();
    // Stays null when the device has no USB entry or nothing below that entry has the property;
    // otherwise the first match in the collected order counts.
    Json driverType = nullptr;
    if (usb != nullptr) {
        std::vector<RegistryEntry*> below;
        Registry::collectDescendants(*usb, true, below);
        for (const RegistryEntry* entry : below) {
            if (const PropertyValue* type = entry->properties().find("OrvaneDriverType")) {
                driverType = PropertyJson::from(*type);
                break;
            }
        }
    }
    Json json = Json::object();
    json["id"] = device.id();
    json["vendor"] = device.options().vendor;
    json["product"] = device.options().product;
    json["firmware"] = device.options().firmware;
    json["location"] = device.location();
    json["attached"] = device.isAttached();
    json["driver"] = driverKindName(device.driver());
    json["driverType"] = std::move(driverType);
    json["reenumerations"] = device.reenumerations();
    json["connections"] = device.openConnectionCount();
    json["messages"] = std::move(messages);
    json["record"] = {{"volume", {record.volume(0), record.volume(1), record.volume(2)}},
                      {"isOutputMute", record.isOutputMute()},
                      {"isOutputLinked", record.isOutputLinked()},
                      {"bitDepth", record.bitDepth()},
                      {"isFixedOnLoad", record.isFixedOnLoad()}};
    json["properties"] = std::move(properties);
    // A hold is kept as the time it ends, so it lapses by itself once now() reaches that time,
    // with nothing to reset.
    json["held"] = simulator.now() < device.heldUntil();
    json["open"] = device.openedBy() != 0;
    json["faults"] = device.faults().describe();
    // Json(nullptr) gives both branches of the conditional one type, and keeps the key in the
    // output when there is no entry. The user client below follows the same rule, with a service
    // ID of 0 meaning none.
    json["entry"] = usb != nullptr ? Json(usb->id()) : Json(nullptr);
    json["userClient"] =
        device.userClientServiceID() != 0 ? Json(device.userClientServiceID()) : Json(nullptr);
    return json;
}

// Gives less than deviceJson: the driver type, the properties, the open state and the entry and
// user client ids are left out. The two are written out separately, so a new field has to be added
// to each one that should show it.
std::string deviceText(Simulator& simulator, VeltoDevice& device) {
    SettingsRecord& record = device.record();
    std::string out;
    out += "id " + std::to_string(device.id()) + "\n";
    out += "vendor " + hex(device.options().vendor) + "\n";
    out += "product " + hex(device.options().product) + "\n";
    out += "firmware " + hex(device.options().firmware) + "\n";
    out += "location " + hex(device.location()) + "\n";
    out += std::string("attached ") + (device.isAttached() ? "yes" : "no") + "\n";
    out += std::string("driver ") + driverKindName(device.driver()) + "\n";
    out += "reenumerations " + std::to_string(device.reenumerations()) + "\n";
    out += "connections " + std::to_string(device.openConnectionCount()) + "\n";
    out += "record volume " + std::to_string(record.volume(0)) + " " +
           std::to_string(record.volume(1)) + " " + std::to_string(record.volume(2)) + ", mute " +
           std::to_string(record.isOutputMute()) + ", linked " +
           std::to_string(record.isOutputLinked()) + ", bitDepth " +
           std::to_string(record.bitDepth()) + ", fixed " + std::to_string(record.isFixedOnLoad()) +
           "\n";
    out += std::string("held ") + (simulator.now() < device.heldUntil() ? "yes" : "no") + "\n";
    for (const auto& message : device.messages()) {
        out += "message " + PropertyJson::print(PropertyJson::from(message)) + "\n";
    }
    for (const auto& fault : device.faults().describe()) {
        out += "fault " + fault + "\n";
    }
    return out;
}

// A scalar as the driver reads it: every one as a 32-bit word, and the value of a
// property write to a volume as a signed level.
std::string scalarAsRead(const MethodCallRecord& call, size_t index) {
    // Only the low 32 bits count: 0x1FFFFFFC0 becomes 0xFFFFFFC0, printed as 4294967232 for a
    // plain word and as -64 for a level.
    const auto word = static_cast<uint32_t>(call.scalars[index]);
    // Just the second of exactly two scalars can be a level. The first names the property, and it
    // has to be one of the volumes, from output left to input.
    const bool level = call.selector == number(VeltoSelector::SetProperty) && index == 1 &&
                       call.scalars.size() == 2 &&
                       call.scalars[0] >= number(VeltoProperty::OutputLeftVolume) &&
                       call.scalars[0] <= number(VeltoProperty::InputVolume);
    return level ? std::to_string(static_cast<int32_t>(word)) : std::to_string(word);
}

// A structure kept in part ends with the size it had.
std::string structureText(const MethodCallRecord& call) {
    const std::string kept = hexBytes(call.structure);
    // With two bytes kept out of 300 the text reads "ab01...(300 bytes)"; a structure kept whole
    // has no suffix.
    return call.structureSize > call.structure.size()
               ? kept + "...(" + std::to_string(call.structureSize) + " bytes)"
               : kept;
}

std::string callsJson(VeltoDevice& device) {
    Json calls = Json::array();
    for (const auto& call : device.calls()) {
        // JSON keeps the raw 64-bit numbers that crossed the user-client boundary.
        calls.push_back({{"selector", call.selector},
                         {"scalars", call.scalars},
                         {"structure", structureText(call)},
                         {"status", static_cast<uint32_t>(call.status)},
                         {"t", call.time}});
    }
    return PropertyJson::print(calls) + "\n";
}

// Scalars pass through scalarAsRead here, so one with bits set above the low 32 looks different
// from its raw number in callsJson.
std::string callsText(VeltoDevice& device) {
    std::string out;
    for (const auto& call : device.calls()) {
        std::string scalars;
        for (size_t i = 0; i < call.scalars.size(); ++i) {
            if (i != 0) {
                scalars += ' ';
            }
            scalars += scalarAsRead(call, i);
        }
        char time[32];
        std::snprintf(time, sizeof(time), "%.6f", call.time);
        // The cast to 32 bits comes before hex() widens the number: a status of -1 prints as
        // 0xffffffff, not as sixteen digits.
        out += std::string(time) + " selector " + std::to_string(call.selector) + " scalars [" +
               scalars + "] structure " + structureText(call) + " status " +
               hex(static_cast<uint32_t>(call.status)) + "\n";
    }
    return out;
}

// Takes out the first match only. A repeated flag stays behind and is left to the caller's check
// of the remaining arguments. The return right after the erase matters, since erasing invalidates
// the iterator.
bool takeFlag(Arguments& arguments, const std::string& flag) {
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it == flag) {
            arguments.erase(it);
            return true;
        }
    }
    return false;
}

// Parses the attach options into `options`; the error says in words which one is wrong.
Platform::ErrorOr<void> parseAttach(const Arguments& arguments, DeviceOptions& options) {
    // Options come in pairs: the value is read ahead at i + 1, and the ++i at the end of the body
    // steps over it.
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // An empty value can also be typed, as in --driver-type "", so hasValue and not the text
        // tells whether a value was given.
        const std::string value = hasValue ? arguments[i + 1] : "";
        // The field is written only after the range check, so a refused number leaves it as it was
        // and the cast loses no bits.
        const auto needNumber = [&](uint32_t& field) -> Platform::ErrorOr<void> {
            const auto number = NumberParser::parse(value);
            if (!hasValue || !number || *number < 0 || *number > 0xFFFFFFFFll) {
                return refused(option + " needs a number");
            }
            field = static_cast<uint32_t>(*number);
            return {};
        };
        // idVendor, idProduct and bcdDevice are 16-bit fields of the device descriptor.
        const auto need16Bits = [&](uint32_t& field) -> Platform::ErrorOr<void> {
            const auto number = NumberParser::parse(value);
            if (!hasValue || !number || *number < 0 || *number > 0xFFFF) {
                return refused(option + " needs a 16-bit number (0 to 0xffff)");
            }
            field = static_cast<uint32_t>(*number);
            return {};
        };
        // Starts out as success; a branch that finds nothing wrong can leave it alone.
        Platform::ErrorOr<void> error;
        if (option == "--vendor") {
            error = need16Bits(options.vendor);
        } else if (option == "--product") {
            error = need16Bits(options.product);
        } else if (option == "--firmware") {
            error = need16Bits(options.firmware);
        } else if (option == "--firmware-property") {
            // The option is held as an optional, while needNumber fills a plain uint32_t, hence
            // the local. After a refusal the 0 is stored too, but the parse ends below and run()
            // drops the options.
            uint32_t reported = 0;
            error = needNumber(reported);
            options.firmwareProperty = reported;
        } else if (option == "--location") {
            uint32_t location = 0;
            error = needNumber(location);
            options.location = location;
        } else if (option == "--queue-size") {
            error = needNumber(options.queueSize);
            // The range is tested only for an accepted number, so that "needs a number" is not
            // replaced by the message about the range. 64u << 20 is the 67108864 named there.
            if (!error.isError() && (options.queueSize < 64 || options.queueSize > (64u << 20))) {
                error = refused("--queue-size must be between 64 and 67108864");
            }
        } else if (option == "--driver" || option == "--after-reenumerate") {
            // Both options share one check. The conditional below yields the field itself, not a
            // copy, and so picks which of the two is assigned.
            const auto kind = parseDriverKind(value);
            if (!hasValue || !kind) {
                error = refused(option + " takes primary, generic or none");
            } else {
                (option == "--driver" ? options.driver : options.afterReenumerate) = *kind;
            }
        } else if (option == "--driver-type") {
            if (!hasValue) {
                error = refused("--driver-type needs a text");
            }
            options.driverType = value;
        } else if (option == "--ioclass") {
            if (!hasValue) {
                error = refused("--ioclass needs a text");
            }
            options.ioClass = value;
        } else if (option == "--omit") {
            if (value != "idVendor" && value != "idProduct" && value != "bcdDevice" &&
                value != "locationID") {
                error = refused("--omit takes idVendor, idProduct, bcdDevice or locationID");
            }
            options.omit.push_back(value);
        } else if (option == "--fault") {
            if (!hasValue) {
                error = refused("--fault needs NAME[:ARG]");
            } else {
                // This set serves only to test the text. The options carry the text itself, and a
                // fault that add() refuses ends the parse before a device is attached.
                FaultSet check;
                error = check.add(value);
                options.faults.push_back(value);
            }
        } else if (option == "--hold" || option == "--reenumerate-delay") {
            const auto seconds = NumberParser::parseSeconds(value);
            if (!hasValue || !seconds) {
                error = refused(option + " needs a number of seconds up to 86400");
            } else {
                (option == "--hold" ? options.holdSeconds : options.reenumerateDelay) = *seconds;
            }
        } else if (option == "--audio-grandchild") {
            options.audioGrandchild = true;
            // Takes no value, so it must pass by the ++i below. In "--audio-grandchild --hold 3"
            // that step would swallow --hold and leave 3 to be refused as an unknown option.
            continue;
        } else {
            error = refused("unknown attach option " + option);
        }
        if (error.isError()) {
            return error;
        }
        ++i;
    }
    return {};
}

} // namespace

std::string CommandLine::usage() {
    return "usage: iokit-sim serve [--socket PATH]\n"
           "       iokit-sim attach [--vendor N] [--product N] [--firmware N] [--location N]\n"
           "                        [--firmware-property N]\n"
           "                        [--driver primary|generic|none] [--driver-type TEXT]\n"
           "                        [--after-reenumerate primary|generic|none]\n"
           "                        [--fault NAME[:ARG]]... [--hold SECONDS] [--queue-size N]\n"
           "                        [--omit PROPERTY] [--ioclass TEXT] [--audio-grandchild]\n"
           "                        [--reenumerate-delay SECONDS]\n"
           "       iokit-sim detach|reenumerate ID\n"
           "       iokit-sim driver ID primary|generic|none\n"
           "       iokit-sim set ID PROPERTY VALUE\n"
           "       iokit-sim post ID CODE... | post ID --hex BYTES\n"
           "       iokit-sim hold ID SECONDS\n"
           "       iokit-sim fault ID NAME[:ARG] | fault ID clear\n"
           "       iokit-sim device ID [--json] | calls ID [--json] | devices [--json]\n"
           "       iokit-sim registry [--json]\n"
           "       iokit-sim await ID SELECTOR [COUNT] [--timeout SECONDS]\n"
           "Every command takes --socket PATH (default: $IOKIT_SOCKET, else "
           "$IOKIT_SIM_SOCKET, else /run/iokit/socket).\n";
}

// Passes no simulator, so no device is looked up or changed. An id that is well formed but belongs
// to no device is accepted here and reported only by execute().
Result CommandLine::validate(const std::vector<std::string>& arguments) {
    return run(nullptr, arguments, nullptr);
}

// Does not block on an await command: the wait to carry out is handed back through `await`, and
// the result returned is empty.
Result CommandLine::execute(Simulator& simulator, const std::vector<std::string>& arguments,
                            std::optional<Await>* await) {
    return run(&simulator, arguments, await);
}

// Works in stages: first the commands without a device id, then the id and the argument count,
// then each command's own arguments, then the device lookup and the action. Each path returns
// before it touches a null simulator. A new check on arguments belongs ahead of that return, or
// validate() would accept what execute() refuses.
Result CommandLine::run(Simulator* simulator, const std::vector<std::string>& original,
                        std::optional<Await>* awaited) {
    // A copy, because the command, the flags and the id are taken out as they are read, so that
    // what is left can be counted.
    Arguments arguments = original;
    if (arguments.empty()) {
        return usageError("no command given");
    }
    const std::string command = arguments.front();
    arguments.erase(arguments.begin());

    if (command == "attach") {
        DeviceOptions options;
        if (const auto parsed = parseAttach(arguments, options); !parsed) {
            return usageError(parsed.error());
        }
        if (simulator == nullptr) {
            return {};
        }
        // The simulator can still refuse options that parsed well, so a line that validate()
        // accepted may fail here.
        const auto id = simulator->attach(options);
        if (!id) {
            return usageError(id.error());
        }
        return {0, std::to_string(*id) + "\n", ""};
    }
    if (command == "registry" || command == "devices") {
        const bool json = takeFlag(arguments, "--json");
        if (!arguments.empty()) {
            return usageError(command + " takes only --json");
        }
        if (simulator == nullptr) {
            return {};
        }
        if (command == "registry") {
            // The cast serves only to call root() on the registry; the entry is then held as
            // const.
            const RegistryEntry& root = const_cast<Registry&>(simulator->registry()).root();
            return {0,
                    json ? PropertyJson::print(RegistryListing::json(root)) + "\n"
                         : RegistryListing::text(root),
                    ""};
        }
        if (json) {
            Json all = Json::array();
            for (const auto& [id, device] : simulator->devices()) {
                all.push_back(deviceJson(*simulator, *device));
            }
            return {0, PropertyJson::print(all) + "\n", ""};
        }
        std::string out;
        for (const auto& [id, device] : simulator->devices()) {
            out += std::to_string(id) + " " + (device->isAttached() ? "attached" : "away") + " " +
                   driverKindName(device->driver()) + "\n";
        }
        return {0, out, ""};
    }

    // The least and most arguments after the device id, with flags taken out: "await 3 7" leaves
    // one and "await 3 7 2" two. For post the upper bound is 65536.
    static const std::map<std::string, std::pair<size_t, size_t>> kArity = {
        {"detach", {0, 0}},     {"reenumerate", {0, 0}}, {"driver", {1, 1}}, {"set", {2, 2}},
        {"post", {1, 1 << 16}}, {"hold", {1, 1}},        {"fault", {1, 1}},  {"device", {0, 0}},
        {"calls", {0, 0}},      {"await", {1, 2}},
    };
    const auto arity = kArity.find(command);
    if (arity == kArity.end()) {
        return usageError("unknown command \"" + command + "\"");
    }
    // The command is tested first, so --json is taken out only for the two commands that know it;
    // for the others it stays an ordinary argument.
    const bool json = (command == "device" || command == "calls") && takeFlag(arguments, "--json");
    std::optional<CommandLine::Await> await;
    if (command == "await") {
        await.emplace();
        // Has to come before the id is read and the arguments are counted: in "await --timeout 2 3
        // 7" the flag would otherwise be taken for the device id.
        if (const auto taken = takeTimeout(arguments, await->timeout); !taken) {
            return usageError(taken.error());
        }
    }
    if (arguments.empty()) {
        return usageError(command + " needs a device id");
    }
    const std::string idText = arguments.front();
    arguments.erase(arguments.begin());
    const auto id = NumberParser::parse(idText);
    // The range is checked before the casts to 32 bits further down, which would fold 4294967299
    // onto device 3.
    if (!id || *id < 0 || *id > 0xFFFFFFFFll) {
        return usageError("bad device id \"" + idText + "\"");
    }
    // The least counts in kArity are what allow the branches below to read arguments[0] and, for
    // set, arguments[1] without asking again.
    if (arguments.size() < arity->second.first || arguments.size() > arity->second.second) {
        return usageError("wrong number of arguments for " + command);
    }

    // Check the command's own arguments before looking the device up.
    std::optional<DriverKind> driver;
    // These are filled by one command's branch and dereferenced in the branch of the same command
    // after the lookup, so the two chains have to stay in step.
    std::optional<uint32_t> setting;
    std::optional<int64_t> value;
    std::optional<double> seconds;
    std::vector<std::vector<uint8_t>> entries;
    if (command == "driver") {
        const auto kind = parseDriverKind(arguments[0]);
        if (!kind) {
            return usageError("driver takes primary, generic or none");
        }
        driver = *kind;
    } else if (command == "set") {
        // settingID's own words are dropped here in favour of one message that covers both the
        // setting and the number.
        const auto chosen = settingID(arguments[0]);
        const auto number = NumberParser::parse(arguments[1]);
        if (!chosen || !number) {
            return usageError(
                "set takes a setting (1, 1002 … 1006, or a record field) and a number");
        }
        setting = *chosen;
        value = *number;
    } else if (command == "hold") {
        const auto parsed = NumberParser::parseSeconds(arguments[0]);
        if (!parsed) {
            return usageError("hold needs a number of seconds up to 86400");
        }
        seconds = *parsed;
    } else if (command == "fault") {
        // "clear" is a word of the command, not a fault. Other text is tried on a scratch set
        // first, so a bad fault is refused before the device is looked up.
        if (arguments[0] != "clear") {
            FaultSet check;
            if (const auto added = check.add(arguments[0]); !added) {
                return usageError(added.error());
            }
        }
    } else if (command == "await") {
        const auto selector = NumberParser::parse(arguments[0]);
        // The default of 1 is wrapped as an ErrorOr so that both branches have one type and the
        // check below covers a given and an assumed count alike.
        const auto count = arguments.size() == 2 ? NumberParser::parse(arguments[1])
                                                 : Platform::ErrorOr<int64_t>(1);
        if (!selector || *selector < 0 || *selector > 0xFFFFFFFFll || !count || *count < 1 ||
            *count > 0xFFFFFFFFll) {
            return usageError("await takes a selector and a count of at least 1");
        }
        await->device = static_cast<uint32_t>(*id);
        await->selector = static_cast<uint32_t>(*selector);
        await->count = static_cast<size_t>(*count);
    } else if (command == "post") {
        // The two forms differ in what they queue: --hex makes a single entry of as many bytes as
        // were given, even none, while plain codes make one entry of four bytes each.
        if (arguments[0] == "--hex") {
            if (arguments.size() > 2) {
                return usageError("post --hex takes one run of bytes");
            }
            const auto bytes = parseHex(arguments.size() == 2 ? arguments[1] : "");
            if (!bytes) {
                return usageError("post --hex needs an even number of hex digits");
            }
            entries.push_back(*bytes);
        } else {
            for (const auto& code : arguments) {
                const auto number = NumberParser::parse(code);
                // Signed and unsigned spellings are both accepted: -1 and 4294967295 each become
                // the word 0xFFFFFFFF.
                if (!number || *number < INT32_MIN || *number > 0xFFFFFFFFll) {
                    return usageError("post takes 32-bit codes");
                }
                const auto word = static_cast<uint32_t>(*number);
                std::vector<uint8_t> entry(sizeof(word));
                // Copies the word in the machine's own byte order, so on a little-endian host the
                // code 1 becomes the bytes 01 00 00 00.
                std::memcpy(entry.data(), &word, sizeof(word));
                entries.push_back(entry);
            }
        }
    }
    if (simulator == nullptr) {
        return {};
    }
    // Commands that report look the device up through anyDevice, those that act on it through
    // device(). A new command acts unless it is named here.
    const bool report = command == "device" || command == "calls" || command == "await";
    const auto device = report ? simulator->anyDevice(static_cast<uint32_t>(*id))
                               : simulator->device(static_cast<uint32_t>(*id));
    if (!device) {
        return unknownDevice(idText);
    }

    if (command == "detach") {
        simulator->detach(*device);
    } else if (command == "reenumerate") {
        simulator->reenumerate(*device);
    } else if (command == "driver") {
        simulator->changeDriver(*device, *driver);
    } else if (command == "set") {
        // Setting 1 is the firmware property, kept on the device and not in its record. 8 and 9 go
        // straight into the record's bytes, with the low 8 bits of the value. The others pass
        // through the simulator.
        if (*setting == 1) {
            device->setFirmwareProperty(static_cast<uint32_t>(*value));
        } else if (*setting == 8 || *setting == 9) {
            device->record().setByte(*setting, static_cast<uint8_t>(*value));
        } else {
            simulator->setSetting(*device, *setting, *value);
        }
    } else if (command == "post") {
        simulator->post(*device, entries);
    } else if (command == "hold") {
        simulator->hold(*device, *seconds);
    } else if (command == "fault") {
        if (arguments[0] == "clear") {
            device->faults().clear();
        } else {
            // Parsed above.
            (void)device->faults().add(arguments[0]);
        }
    } else if (command == "device") {
        // The reports return from their own branches, as they have text to show; the remaining
        // commands fall through to the empty result at the end.
        return {0,
                json ? PropertyJson::print(deviceJson(*simulator, *device)) + "\n"
                     : deviceText(*simulator, *device),
                ""};
    } else if (command == "calls") {
        return {0, json ? callsJson(*device) : callsText(*device), ""};
    } else if (command == "await" && awaited != nullptr) {
        *awaited = await;
    }
    // A command that acts prints nothing. An await ends here too, with its wait left for the
    // caller to carry out.
    return {};
}

} // namespace IOKitServer
