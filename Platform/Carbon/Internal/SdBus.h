#pragma once

// Owners of sd-bus's counted objects, and of the error value its calls fill in.

#include <System/CHandle.h>

#include <systemd/sd-bus.h>

#include <utility>

namespace Platform::Carbon {

using SdBus = Platform::CHandle<sd_bus, ::sd_bus_flush_close_unref>;
using SdBusMessage = Platform::CHandle<sd_bus_message, ::sd_bus_message_unref>;

// Not an object of its own but a value sd-bus fills in; freed in place.
class SdBusError {
public:
    SdBusError() = default;
    ~SdBusError() { ::sd_bus_error_free(&fError); }
    SdBusError(const SdBusError&) = delete;
    SdBusError& operator=(const SdBusError&) = delete;
    sd_bus_error* get() { return &fError; }
    bool has(const char* name) const { return ::sd_bus_error_has_name(&fError, name) != 0; }

private:
    sd_bus_error fError = SD_BUS_ERROR_NULL;
};

} // namespace Platform::Carbon
