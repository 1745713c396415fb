#pragma once

// Identifies the thing behind a send right, so that handing the same thing to the
// process twice yields the same name with one more user reference. `kind` separates the
// client's families of objects (registry entries, connections ...); `identifier` is
// unique within a kind.

#include <compare>
#include <cstdint>

namespace Platform::Mach {

struct PortKey {
    std::uint32_t kind = 0;
    std::uint64_t identifier = 0;

    friend auto operator<=>(const PortKey&, const PortKey&) = default;
};

} // namespace Platform::Mach
