#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace Platform::PreferencePanes {

namespace {

constexpr char kWhatToDo[] = "set DISPLAY, or QT_QPA_PLATFORM=offscreen";

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool CanReachX(std::string_view display) {
    const std::string name(display);
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection); // also for a failed connection, as libxcb asks
    return reached;
}

ErrorOr<void> CheckX() {
    const std::string_view display = Variable("DISPLAY");
    if (display.empty()) {
        return Error::fromCode(ENXIO, std::string("no display: ") + kWhatToDo);
    }
    if (!CanReachX(display)) {
        return Error::fromCode(ECONNREFUSED, "no display: cannot connect to " +
                                                 std::string(display) + "; " + kWhatToDo);
    }
    return {};
}

} // namespace

ErrorOr<void> CheckDisplay() {
    const std::string_view platform = Variable("QT_QPA_PLATFORM");
    // A list of platforms to try, or one that is not X: Qt's own choice, and its own words.
    if (platform.find(';') != std::string_view::npos ||
        (!platform.empty() && !platform.starts_with("xcb"))) {
        return {};
    }
    if (platform.empty() && !Variable("WAYLAND_DISPLAY").empty()) {
        return {};
    }
    return CheckX();
}

} // namespace Platform::PreferencePanes
