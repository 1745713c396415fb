#pragma once

// The families of names the I/O Kit client keeps in the process's name space, as the
// kinds of their keys.

#include <cstdint>

namespace IOKitClient {

enum NameKind : uint32_t {
    kRegistryEntryKind = 1,
    kConnectionKind = 2,
    kMasterPortKind = 3,
};

} // namespace IOKitClient
