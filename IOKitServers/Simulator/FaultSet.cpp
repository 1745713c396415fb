#include "FaultSet.h"

#include "NumberParser.h"

#include <IOKit/IOReturn.h>

#include <algorithm>
#include <array>

namespace IOKitServer {

namespace {

struct FaultKind {
    const char* name;
    bool counted;          // the argument is a count, 1 when left out
    bool argumentRequired; // standing faults need their argument
};

constexpr std::array<FaultKind, 12> kKinds{{
    {"refuse-open", true, false},
    {"service-open", true, false},
    {"set-notification-port", true, false},
    {"map-memory", true, false},
    {"get-property", false, true},
    {"set-properties", true, false},
    {"plugin-create", true, false},
    {"query-interface", true, false},
    {"usb-open", false, true},
    {"reenumerate", true, false},
    {"destroy-plugin", false, true},
    {"call-method", true, false},
}};

// The counted faults that fail a request of the protocol, and what the request then fails
// with.
struct CountedRefusal {
    Op request;
    const char* fault;
    int32_t status;
};

constexpr CountedRefusal kCountedRefusals[] = {
    {Op::ServiceOpen, "service-open", kIOReturnNoResources},
    {Op::SetNotificationPort, "set-notification-port", kIOReturnError},
    {Op::MapMemory, "map-memory", kIOReturnNoMemory},
    {Op::PluginCreate, "plugin-create", kIOReturnNoResources},
    {Op::PluginQueryInterface, "query-interface", kIOReturnUnsupported},
    {Op::USBDeviceReEnumerate, "reenumerate", kIOReturnNotResponding},
};

// The standing faults whose argument is the status a request fails with.
struct StandingRefusal {
    Op request;
    const char* fault;
};

constexpr StandingRefusal kStandingRefusals[] = {
    {Op::PluginDestroy, "destroy-plugin"},
    {Op::USBDeviceOpen, "usb-open"},
};

} // namespace

Platform::ErrorOr<void> FaultSet::add(const std::string& spec) {
    const auto refused = [](std::string words) {
        return Platform::Error::fromCode(EINVAL, std::move(words));
    };
    const auto colon = spec.find(':');
    const std::string name = spec.substr(0, colon);
    const auto kind = std::find_if(kKinds.begin(), kKinds.end(),
                                   [&](const FaultKind& k) { return name == k.name; });
    if (kind == kKinds.end()) {
        return refused("unknown fault \"" + name + "\"");
    }
    int64_t argument = 1;
    if (colon != std::string::npos) {
        const auto parsed = NumberParser::parse(std::string_view(spec).substr(colon + 1));
        if (!parsed || (kind->counted && *parsed < 1)) {
            return refused("bad argument in fault \"" + spec + "\"");
        }
        argument = *parsed;
    } else if (kind->argumentRequired) {
        return refused("fault \"" + name + "\" needs an argument (" + name + ":VALUE)");
    }
    if (kind->counted) {
        for (auto& fault : fFaults) {
            if (fault.name == name) {
                fault.argument += argument;
                return {};
            }
        }
    } else if (name != "get-property") {
        // One standing status per fault name: the newest wins.
        std::erase_if(fFaults, [&](const Fault& f) { return f.name == name; });
    }
    fFaults.push_back({name, argument, kind->counted});
    return {};
}

bool FaultSet::take(const std::string& name) {
    for (auto it = fFaults.begin(); it != fFaults.end(); ++it) {
        if (it->counted && it->name == name) {
            if (--it->argument <= 0) {
                fFaults.erase(it);
            }
            return true;
        }
    }
    return false;
}

std::optional<int64_t> FaultSet::value(const std::string& name) const {
    for (const auto& fault : fFaults) {
        if (!fault.counted && fault.name == name) {
            return fault.argument;
        }
    }
    return std::nullopt;
}

bool FaultSet::has(const std::string& name, int64_t argument) const {
    return std::any_of(fFaults.begin(), fFaults.end(), [&](const Fault& f) {
        return !f.counted && f.name == name && f.argument == argument;
    });
}

std::optional<int32_t> FaultSet::refusal(Op request) {
    for (const CountedRefusal& counted : kCountedRefusals) {
        if (counted.request == request) {
            return take(counted.fault) ? std::optional(counted.status) : std::nullopt;
        }
    }
    for (const StandingRefusal& standing : kStandingRefusals) {
        if (standing.request == request) {
            if (const auto staged = value(standing.fault)) {
                return static_cast<int32_t>(*staged);
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> FaultSet::describe() const {
    std::vector<std::string> out;
    for (const auto& fault : fFaults) {
        out.push_back(fault.name + ":" + std::to_string(fault.argument));
    }
    return out;
}

} // namespace IOKitServer
