#pragma once

// One connection to the X display of $DISPLAY, owned for a scope. It is libxcb's, not
// Xlib's: errors come back with the request that caused them, never through a
// process-wide handler that the application's own toolkit may also have set.

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <vector>

namespace Platform::Carbon {

class XConnection {
public:
    XConnection();
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool isOpen() const { return fConnection != nullptr; }
    xcb_connection_t* get() const { return fConnection; }
    xcb_window_t root() const { return fRoot; }

    xcb_atom_t atom(const char* name) const;
    // The 32-bit items of a window's property of the given type (empty when absent).
    std::vector<uint32_t> property32(xcb_window_t window, xcb_atom_t property,
                                     xcb_atom_t type) const;
    bool isViewable(xcb_window_t window) const;
    std::vector<xcb_window_t> childrenOfRoot() const;
    // Sends what is queued and waits until the server has handled it.
    void sync() const;

private:
    xcb_connection_t* fConnection = nullptr;
    xcb_window_t fRoot = XCB_WINDOW_NONE;
};

} // namespace Platform::Carbon
