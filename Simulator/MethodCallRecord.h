#pragma once

// One external-method call as the device's driver received it, refused ones included.

#include <cstdint>
#include <vector>

namespace IOKitSim {

struct MethodCallRecord {
    uint32_t selector = 0;
    std::vector<uint64_t> scalars;
    std::vector<uint8_t> structure;
    int32_t status = 0;
    double time = 0; // seconds on the simulator's clock
};

} // namespace IOKitSim
