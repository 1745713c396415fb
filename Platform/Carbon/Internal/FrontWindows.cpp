#include "Carbon/Internal/FrontWindows.h"

#include <Carbon/Processes.h>

#include <poll.h>

#include <cstdlib>
#include <vector>

#include "Carbon/Internal/XConnection.h"

namespace Platform::Carbon {

namespace {

// How often a process that has no window yet is checked for still running.
constexpr int kLivenessPollMilliseconds = 100;

struct Atoms {
    xcb_atom_t pid;
    xcb_atom_t clientList;
    xcb_atom_t supportingCheck;
    xcb_atom_t activeWindow;
};

Atoms AtomsOf(const XConnection& x) {
    return Atoms{x.atom("_NET_WM_PID"), x.atom("_NET_CLIENT_LIST"),
                 x.atom("_NET_SUPPORTING_WM_CHECK"), x.atom("_NET_ACTIVE_WINDOW")};
}

// A window manager of the freedesktop kind names a window of its own on the root, and that
// window names itself.
bool WindowManagerRuns(const XConnection& x, const Atoms& atoms) {
    std::vector<uint32_t> check = x.property32(x.root(), atoms.supportingCheck, XCB_ATOM_WINDOW);
    if (check.empty()) {
        return false;
    }
    std::vector<uint32_t> self =
        x.property32(check.front(), atoms.supportingCheck, XCB_ATOM_WINDOW);
    return !self.empty() && self.front() == check.front();
}

// The process's top-level windows on screen: the window manager's client list where one
// runs (its frames are the root's children then), the root's children where none does.
std::vector<xcb_window_t> WindowsOf(const XConnection& x, const Atoms& atoms, pid_t pid,
                                    bool managed) {
    std::vector<xcb_window_t> candidates;
    if (managed) {
        for (uint32_t window : x.property32(x.root(), atoms.clientList, XCB_ATOM_WINDOW)) {
            candidates.push_back(window);
        }
    } else {
        candidates = x.childrenOfRoot();
    }
    std::vector<xcb_window_t> windows;
    for (xcb_window_t window : candidates) {
        std::vector<uint32_t> owner = x.property32(window, atoms.pid, XCB_ATOM_CARDINAL);
        if (!owner.empty() && owner.front() == static_cast<uint32_t>(pid) && x.isViewable(window)) {
            windows.push_back(window);
        }
    }
    return windows;
}

void RaiseDirectly(const XConnection& x, const std::vector<xcb_window_t>& windows) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    // The first window ends up on top and takes the keyboard.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        ::xcb_configure_window(x.get(), *it, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    ::xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_PARENT, windows.front(), XCB_CURRENT_TIME);
}

// Asks the window manager to activate the window, as a pager does (source 2), which window
// managers honour without their focus-stealing rules.
void RaiseThroughWindowManager(const XConnection& x, const Atoms& atoms, xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms.activeWindow;
    message.data.data32[0] = 2;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;
    ::xcb_send_event(x.get(), 0, x.root(),
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&message));
}

// Waits for the next batch of events on the root (a window mapped, the client list
// changed) or the next liveness check, whichever comes first.
void AwaitChange(const XConnection& x, int milliseconds) {
    pollfd watched{::xcb_get_file_descriptor(x.get()), POLLIN, 0};
    if (::poll(&watched, 1, milliseconds) > 0) {
        while (xcb_generic_event_t* event = ::xcb_poll_for_event(x.get())) {
            std::free(event);
        }
    }
}

} // namespace

OSErr BringWindowsForward(pid_t pid, const std::function<bool()>& stillRuns,
                          std::chrono::milliseconds patience) {
    XConnection x;
    if (!x.isOpen()) {
        return connectionInvalid;
    }
    Atoms atoms = AtomsOf(x);
    // Listen before looking, so that a window mapped in between is not missed.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    ::xcb_change_window_attributes(x.get(), x.root(), XCB_CW_EVENT_MASK, &mask);
    x.sync();

    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        bool managed = WindowManagerRuns(x, atoms);
        std::vector<xcb_window_t> windows = WindowsOf(x, atoms, pid, managed);
        if (!windows.empty()) {
            if (managed) {
                RaiseThroughWindowManager(x, atoms, windows.front());
            } else {
                RaiseDirectly(x, windows);
            }
            x.sync();
            return noErr;
        }
        if (!stillRuns()) {
            return procNotFound;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::xcb_connection_has_error(x.get()) != 0) {
            return noErr;
        }
        AwaitChange(x, static_cast<int>(std::min<long>(left.count(), kLivenessPollMilliseconds)));
    }
}

} // namespace Platform::Carbon
