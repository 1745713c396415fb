#pragma once

#include <IOKit/IOKitLib.h>

namespace OV {

// Told to everything that watches `service` when the process lets go of its last
// reference to it.
struct IOServiceGoneDeadMessage {
    io_service_t service;
};

} // namespace OV
