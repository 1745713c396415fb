/*
 * Sends logind a Reboot call over its own system bus connection and turns the outcome into an
 * OSErr. RequestRestart opens the bus, checks that logind's name has an owner and builds the
 * message. It then either sends and flushes it with no reply expected, or blocks for the answer,
 * which ResultOfCall translates. Scoped owners release the bus and messages on each return path.
 */
#include "Carbon/Internal/LogindRestart.h"

#include <Carbon/AppleEvents.h>

#include <cerrno>

#include "Carbon/Internal/SdBus.h"

namespace Platform::Carbon {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";

// Whether logind holds its name on the bus. A request sent without waiting for an answer
// would otherwise vanish unnoticed.
bool LogindIsThere(sd_bus* bus) {
    SdBusError error;
    sd_bus_message* reply = nullptr;
    const int result = ::sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner", error.get(),
                                            &reply, "s", kLogind);
    const SdBusMessage owned(reply);
    return result >= 0;
}

// A negative result is sorted by errno first, then by the bus error's name; a refusal by logind
// matches neither test and becomes errAEEventNotHandled.
OSErr ResultOfCall(int result, SdBusError& error) {
    if (result >= 0) {
        return noErr;
    }
    if (result == -ETIMEDOUT) {
        return errAETimeout;
    }
    if (error.has(SD_BUS_ERROR_SERVICE_UNKNOWN) || error.has(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
        error.has(SD_BUS_ERROR_NO_REPLY) || error.has(SD_BUS_ERROR_DISCONNECTED)) {
        return connectionInvalid;
    }
    return errAEEventNotHandled;
}

} // namespace

OSErr RequestRestart(bool interactive, std::optional<std::uint64_t> answerWithin) {
    sd_bus* opened = nullptr;
    const int connected = ::sd_bus_open_system(&opened);
    // Owned before the result is tested, so the early return needs no cleanup.
    const SdBus bus(opened);
    if (connected < 0 || !LogindIsThere(bus.get())) {
        return connectionInvalid;
    }
    sd_bus_message* made = nullptr;
    const int madeResult =
        ::sd_bus_message_new_method_call(bus.get(), &made, kLogind, "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Reboot");
    const SdBusMessage request(made);
    if (madeResult < 0 ||
        ::sd_bus_message_append(request.get(), "b", static_cast<int>(interactive)) < 0 ||
        ::sd_bus_message_set_allow_interactive_authorization(request.get(), interactive) < 0) {
        return errAEEventNotHandled;
    }
    if (!answerWithin) {
        // Sending may only queue the message; the flush pushes it out, so a write failure is still
        // reported here.
        if (::sd_bus_message_set_expect_reply(request.get(), 0) < 0 ||
            ::sd_bus_send(bus.get(), request.get(), nullptr) < 0 || ::sd_bus_flush(bus.get()) < 0) {
            return connectionInvalid;
        }
        return noErr;
    }
    SdBusError error;
    sd_bus_message* reply = nullptr;
    const int result = ::sd_bus_call(bus.get(), request.get(), *answerWithin, error.get(), &reply);
    const SdBusMessage owned(reply);
    return ResultOfCall(result, error);
}

} // namespace Platform::Carbon
