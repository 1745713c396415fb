#pragma once

// Faults staged on a physical device: a fault with a count fails that many of the next
// calls; a fault whose argument is a status or a property ID stays until cleared. Some
// fail a request of the protocol on the device before the core carries it out, the others
// the driver's methods.

#include <IOKit/protocol/ServerProtocol.h>

#include <System/ErrorOr.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace IOKitServer {

class FaultSet {
public:
    // Parses "NAME[:ARG]" and adds it; EINVAL, with the words for people in the error's
    // context, for an unknown name or a bad argument.
    Platform::ErrorOr<void> add(const std::string& spec);
    void clear() { fFaults.clear(); }

    // A counted fault: true (and one fewer left) when one is pending.
    bool take(const std::string& name);
    // A standing fault's argument, if set.
    std::optional<int64_t> value(const std::string& name) const;
    // True when a standing fault of this name has exactly this argument.
    bool has(const std::string& name, int64_t argument) const;

    // The status a staged fault fails `request` with (a counted one is used up by it);
    // none when no fault stands in its way.
    std::optional<int32_t> refusal(Op request);

    // "name:arg" texts, for the device's state.
    std::vector<std::string> describe() const;

private:
    struct Fault {
        std::string name;
        int64_t argument;
        bool counted;
    };
    std::vector<Fault> fFaults;
};

} // namespace IOKitServer
