#pragma once

// The driver's external methods as the device-access classes make them. Scalars are
// 32-bit on this side whichever call family carries them: the daemon's build uses the
// older calls with 32-bit scalars (ORVANE_LEGACY_CONNECT_METHODS=1), the pane's build
// IOConnectCallScalarMethod and IOConnectCallMethod with 64-bit scalars, the inputs
// extended with zero bits and only the low 32 bits of an output kept. Both pass the
// same selectors, counts and sizes. A scalar output is written only when the call
// succeeds.

#include <IOKit/IOKitLib.h>

#include <cstddef>
#include <cstdint>

// At most this many scalar inputs, and at most one scalar output.
inline constexpr uint32_t kOrvaneMaxScalarInputs = 4;

IOReturn OrvaneCallScalarMethod(io_connect_t connection, uint32_t selector, const uint32_t* input,
                                uint32_t inputCount, uint32_t* output, uint32_t outputCount);

// Scalars in, a structure out: `structureSize` holds the buffer's capacity on entry and
// the size the driver wrote on return.
IOReturn OrvaneCallStructureOutMethod(io_connect_t connection, uint32_t selector,
                                      const uint32_t* input, uint32_t inputCount, void* structure,
                                      size_t* structureSize);

// Scalars and a structure in, nothing out.
IOReturn OrvaneCallStructureInMethod(io_connect_t connection, uint32_t selector,
                                     const uint32_t* input, uint32_t inputCount,
                                     const void* structure, size_t structureSize);
