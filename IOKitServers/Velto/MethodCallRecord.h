#pragma once

// One external-method call as the device's driver received it, refused ones included. A
// record stays small whatever the call: of its structure only the first bytes (more than
// the driver's own structures have) are kept, with the size it had.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace IOKitServer {

struct MethodCallRecord {
    static constexpr size_t kKeptStructureBytes = 128;

    uint32_t selector = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure; // at most kKeptStructureBytes of it
    uint64_t structureSize = 0;
    int32_t status = 0;
    double time = 0; // seconds on the simulator's clock
};

} // namespace IOKitServer
