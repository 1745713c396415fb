/*
 * Carries calls into the driver through one of two I/O Kit call families, chosen when the code is
 * compiled. Each of the three entry functions first checks the counts, then turns the caller's
 * 32-bit scalars into the form its family needs, and then makes the call. The older family gets
 * them through WithScalarInputs as separate arguments, the newer one through Widen as an array of
 * 64-bit numbers. Nothing is kept between calls.
 */
#include "Shared/OrvaneExternalMethods.h"

#include <array>
#include <utility>

#ifndef ORVANE_LEGACY_CONNECT_METHODS
#error "Build the device-access code with ORVANE_LEGACY_CONNECT_METHODS set to 0 or 1"
#endif

namespace {

#if ORVANE_LEGACY_CONNECT_METHODS

// The older calls take their scalar inputs as variable arguments of type int, so the
// count known at run time has to become a count known to the compiler.
template <std::size_t... I, typename Call>
IOReturn WithScalars(const uint32_t* input, std::index_sequence<I...>, Call&& call) {
    // The cast keeps the 32 bits: 0xFFFFFFFF goes out as -1, the same pattern. With an empty index
    // list nothing is read, so input may be null when the count is 0.
    return call(static_cast<int>(input[I])...);
}

// Turns the run-time count into one of five compiled calls, each expanding the lambda with that
// many arguments. Raising kOrvaneMaxScalarInputs needs a new case here, or the added counts end in
// the default and fail without reaching the driver.
template <typename Call>
IOReturn WithScalarInputs(const uint32_t* input, uint32_t count, Call&& call) {
    switch (count) {
    case 0:
        return WithScalars(input, std::make_index_sequence<0>{}, call);
    case 1:
        return WithScalars(input, std::make_index_sequence<1>{}, call);
    case 2:
        return WithScalars(input, std::make_index_sequence<2>{}, call);
    case 3:
        return WithScalars(input, std::make_index_sequence<3>{}, call);
    case 4:
        return WithScalars(input, std::make_index_sequence<4>{}, call);
    default:
        return kIOReturnBadArgument;
    }
}

#else

using WideScalars = std::array<uint64_t, kOrvaneMaxScalarInputs>;

// Entries past count stay 0, and a value with its top bit set does not turn negative: 0xFFFFFFFF
// becomes 0x00000000FFFFFFFF. The caller must have checked count against the array's four slots.
WideScalars Widen(const uint32_t* input, uint32_t count) {
    WideScalars wide{};
    for (uint32_t i = 0; i < count; ++i) {
        wide[i] = input[i];
    }
    return wide;
}

#endif

} // namespace

IOReturn OrvaneCallScalarMethod(io_connect_t connection, uint32_t selector, const uint32_t* input,
                                uint32_t inputCount, uint32_t* output, uint32_t outputCount) {
    // A null output is refused only when a result is asked for, so callers with outputCount 0 may
    // pass null.
    if (inputCount > kOrvaneMaxScalarInputs || outputCount > 1 ||
        (outputCount != 0 && output == nullptr)) {
        return kIOReturnBadArgument;
    }
#if ORVANE_LEGACY_CONNECT_METHODS
    return WithScalarInputs(input, inputCount, [&](auto... scalars) {
        if (outputCount == 0) {
            return IOConnectMethodScalarIScalarO(connection, selector, inputCount, 0, scalars...);
        }
        // The older call stores its result through a pointer that follows the scalars. A local
        // takes it, so the caller's output stays unchanged on failure.
        int value = 0;
        IOReturn status =
            IOConnectMethodScalarIScalarO(connection, selector, inputCount, 1, scalars..., &value);
        if (status == kIOReturnSuccess) {
            output[0] = static_cast<uint32_t>(value);
        }
        return status;
    });
#else
    WideScalars wide = Widen(input, inputCount);
    std::array<uint64_t, 1> wideOutput{};
    // The call takes this count by address, as capacity going in and number of results coming out,
    // so it needs a variable of its own.
    uint32_t wideOutputCount = outputCount;
    IOReturn status = IOConnectCallScalarMethod(connection, selector, wide.data(), inputCount,
                                                wideOutput.data(), &wideOutputCount);
    if (status == kIOReturnSuccess && outputCount != 0) {
        output[0] = static_cast<uint32_t>(wideOutput[0]);
    }
    return status;
#endif
}

IOReturn OrvaneCallStructureOutMethod(io_connect_t connection, uint32_t selector,
                                      const uint32_t* input, uint32_t inputCount, void* structure,
                                      size_t* structureSize) {
    if (inputCount > kOrvaneMaxScalarInputs || structureSize == nullptr) {
        return kIOReturnBadArgument;
    }
#if ORVANE_LEGACY_CONNECT_METHODS
    // The size goes through a variable of the older call's own type and is copied back whatever
    // the status, so callers must check the status before using it.
    IOByteCount size = *structureSize;
    IOReturn status = WithScalarInputs(input, inputCount, [&](auto... scalars) {
        return IOConnectMethodScalarIStructureO(connection, selector, inputCount, &size, scalars...,
                                                structure);
    });
    *structureSize = size;
    return status;
#else
    WideScalars wide = Widen(input, inputCount);
    return IOConnectCallMethod(connection, selector, wide.data(), inputCount, nullptr, 0, nullptr,
                               nullptr, structure, structureSize);
#endif
}

IOReturn OrvaneCallStructureInMethod(io_connect_t connection, uint32_t selector,
                                     const uint32_t* input, uint32_t inputCount,
                                     const void* structure, size_t structureSize) {
    if (inputCount > kOrvaneMaxScalarInputs) {
        return kIOReturnBadArgument;
    }
#if ORVANE_LEGACY_CONNECT_METHODS
    // The structure pointer comes after the scalars because the older call finds its variable
    // arguments by position.
    return WithScalarInputs(input, inputCount, [&](auto... scalars) {
        return IOConnectMethodScalarIStructureI(connection, selector, inputCount, structureSize,
                                                scalars..., const_cast<void*>(structure));
    });
#else
    WideScalars wide = Widen(input, inputCount);
    return IOConnectCallMethod(connection, selector, wide.data(), inputCount, structure,
                               structureSize, nullptr, nullptr, nullptr, nullptr);
#endif
}
