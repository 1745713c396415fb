/*
 * Sends logind the Reboot call over the system bus and turns the outcome into an OSErr.
 * RequestRestart opens a connection of its own, has the bus daemon confirm that logind owns its
 * name, then builds the message. It either sends that without expecting a reply or waits for one,
 * and only the waiting path goes through ResultOfCall.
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
    SdBusMessage reply;
    return ::sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetNameOwner", error.get(), reply.out(),
                                "s", kLogind) >= 0;
}

OSErr ResultOfCall(int result, SdBusError& error) {
    if (result >= 0) {
        return noErr;
    }
    // The errno value settles a timeout before the error's name is looked at; the names below tell
    // an unreachable logind from one that refused.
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
    SdBus bus;
    if (::sd_bus_open_system(bus.out()) < 0 || !LogindIsThere(bus.get())) {
        return connectionInvalid;
    }
    SdBusMessage request;
    if (::sd_bus_message_new_method_call(bus.get(), request.out(), kLogind,
                                         "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Reboot") < 0 ||
        ::sd_bus_message_append(request.get(), "b", static_cast<int>(interactive)) < 0 ||
        ::sd_bus_message_set_allow_interactive_authorization(request.get(), interactive) < 0) {
        return errAEEventNotHandled;
    }
    if (!answerWithin) {
        // sd_bus_send may only queue the message, so the flush writes it out before the connection
        // closes on return. With no reply expected, noErr means sent, not that logind agreed.
        if (::sd_bus_message_set_expect_reply(request.get(), 0) < 0 ||
            ::sd_bus_send(bus.get(), request.get(), nullptr) < 0 || ::sd_bus_flush(bus.get()) < 0) {
            return connectionInvalid;
        }
        return noErr;
    }
    SdBusError error;
    SdBusMessage reply;
    int result = ::sd_bus_call(bus.get(), request.get(), *answerWithin, error.get(), reply.out());
    return ResultOfCall(result, error);
}

} // namespace Platform::Carbon
