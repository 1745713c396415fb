/*
 * Each class holds one sd-bus object, starts out empty and releases it in its destructor, so early
 * returns need no cleanup. Copying is deleted because two owners would release the same reference
 * twice.
 */
#pragma once

// Owners of sd-bus's counted objects, one each.

#include <systemd/sd-bus.h>

#include <utility>

namespace Platform::Carbon {

class SdBus {
public:
    SdBus() = default;
    // Messages still queued are written out before the connection closes.
    ~SdBus() { ::sd_bus_flush_close_unref(fBus); }
    SdBus(const SdBus&) = delete;
    SdBus& operator=(const SdBus&) = delete;
    // Gives sd-bus the slot to fill. An object already held would not be released first, so use it
    // on an empty owner.
    sd_bus** out() { return &fBus; }
    sd_bus* get() const { return fBus; }

private:
    sd_bus* fBus = nullptr;
};

class SdBusMessage {
public:
    SdBusMessage() = default;
    ~SdBusMessage() { ::sd_bus_message_unref(fMessage); }
    SdBusMessage(const SdBusMessage&) = delete;
    SdBusMessage& operator=(const SdBusMessage&) = delete;
    sd_bus_message** out() { return &fMessage; }
    sd_bus_message* get() const { return fMessage; }

private:
    sd_bus_message* fMessage = nullptr;
};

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
