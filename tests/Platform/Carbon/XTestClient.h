/*
 * Lets a test look at an X server from outside the code under test, through a connection of its
 * own. XTestClient reads the state afresh from the server on each query and uses events just to
 * know when to look again. FakeWindowManager builds on such a client: it announces itself when
 * constructed, is then told the client windows, and finally serves events until an activation
 * request or the timeout ends the wait.
 */
#pragma once

// What the tests see of an X display: the windows of a process, their stacking and the
// input focus; and a stand-in window manager that only announces itself and records the
// activation requests it receives.

#include <poll.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace CarbonTests {

// Owns one connection. xcb_connect returns an object even when it fails, so fC can be passed to
// the other calls and must be disconnected in either case; ok() tells whether the connection
// works.
class XTestClient {
public:
    explicit XTestClient(const std::string& display) {
        fC = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(fC) == 0) {
            // Takes the root of the first screen, whatever screen the display name may give.
            fRoot = xcb_setup_roots_iterator(xcb_get_setup(fC)).data->root;
            // Asks for events about the root's children, such as their mapping; these are what
            // wakes awaitWindowOf.
            uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            xcb_change_window_attributes(fC, fRoot, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(fC);
        }
    }
    ~XTestClient() { xcb_disconnect(fC); }
    // A copy would disconnect the same connection a second time.
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool ok() const { return xcb_connection_has_error(fC) == 0; }
    xcb_connection_t* get() const { return fC; }
    xcb_window_t root() const { return fRoot; }

    // The 0 for only_if_exists creates the atom if the server does not know it yet. The result is
    // 0, no atom, when the request fails.
    xcb_atom_t atom(const char* name) const {
        auto* reply = xcb_intern_atom_reply(
            fC, xcb_intern_atom(fC, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }

    // The root's viewable children, bottom to top.
    std::vector<xcb_window_t> stack() const {
        std::vector<xcb_window_t> result;
        auto* tree = xcb_query_tree_reply(fC, xcb_query_tree(fC, fRoot), nullptr);
        if (tree == nullptr) {
            return result;
        }
        xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            // A window can vanish between the tree query and this one; its reply is then null and
            // the window is left out.
            auto* attributes = xcb_get_window_attributes_reply(
                fC, xcb_get_window_attributes(fC, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                result.push_back(children[i]);
            }
            std::free(attributes);
        }
        std::free(tree);
        return result;
    }

    // Finds the window by the process id it declares in _NET_WM_PID. With several windows of one
    // process, the lowest in the stack is returned.
    std::optional<xcb_window_t> windowOf(pid_t pid) const {
        xcb_atom_t pidAtom = atom("_NET_WM_PID");
        for (xcb_window_t window : stack()) {
            auto* reply = xcb_get_property_reply(
                fC, xcb_get_property(fC, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // The length is checked before the value is read: a window without the property gives
            // a reply of length 0, and a 32-bit id takes 4 bytes.
            bool match = reply && xcb_get_property_value_length(reply) == 4 &&
                         *static_cast<uint32_t*>(xcb_get_property_value(reply)) ==
                             static_cast<uint32_t>(pid);
            std::free(reply);
            if (match) {
                return window;
            }
        }
        return std::nullopt;
    }

    // Waits for the process's window to be on screen, woken by the root's events.
    std::optional<xcb_window_t> awaitWindowOf(pid_t pid, std::chrono::milliseconds timeout) {
        // A fixed end point, so unrelated events that wake the loop do not prolong the wait.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto window = windowOf(pid)) {
                return window;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Also keeps a negative number from poll, which would take it as a wait without end.
            // Less than a millisecond left is cut to 0 and ends the wait.
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd watched{xcb_get_file_descriptor(fC), POLLIN, 0};
            poll(&watched, 1, static_cast<int>(left.count()));
            // The events are dropped unread, since windowOf asks the server for the current state
            // anyway. Emptying the queue keeps old events from piling up.
            while (xcb_generic_event_t* event = xcb_poll_for_event(fC)) {
                std::free(event);
            }
        }
    }

    // Returns 0 both when no window has the focus and when the request fails.
    xcb_window_t focus() const {
        auto* reply = xcb_get_input_focus_reply(fC, xcb_get_input_focus(fC), nullptr);
        xcb_window_t window = reply ? reply->focus : 0;
        std::free(reply);
        return window;
    }

private:
    xcb_connection_t* fC = nullptr;
    xcb_window_t fRoot = 0;
};

// Announces a window manager on the root (_NET_SUPPORTING_WM_CHECK, _NET_CLIENT_LIST) and
// takes the requests sent to the root's substructure, as a window manager does.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::string& display) : fX(display) {
        xcb_connection_t* c = fX.get();
        fCheck = xcb_generate_id(c);
        // A 1 by 1 input-only window that is not mapped. It serves merely to carry the property
        // below.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, fCheck, fX.root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_atom_t check = fX.atom("_NET_SUPPORTING_WM_CHECK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, fX.root(), check, XCB_ATOM_WINDOW, 32, 1,
                            &fCheck);
        // The window names itself as the root names it. By this a client can tell a running
        // manager from a property left on the root by one that has ended.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, fCheck, check, XCB_ATOM_WINDOW, 32, 1,
                            &fCheck);
        // The mask replaces the one XTestClient set on this connection, so the notify bit is
        // repeated. Redirect turns other clients' map requests into events here; the server grants
        // it to one client at a time.
        uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, fX.root(), XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
    }

    // Replaces the whole list on the root. The flush sends it now, as nothing here waits for a
    // reply.
    void setClients(const std::vector<xcb_window_t>& clients) {
        xcb_change_property(fX.get(), XCB_PROP_MODE_REPLACE, fX.root(), fX.atom("_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, static_cast<uint32_t>(clients.size()),
                            clients.data());
        xcb_flush(fX.get());
    }

    // Handles map requests (mapping the window, as a manager would) until an activation
    // request comes; returns the window it names.
    std::optional<xcb_window_t> awaitActivation(std::chrono::milliseconds timeout) {
        xcb_atom_t active = fX.atom("_NET_ACTIVE_WINDOW");
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(fX.get())) {
                // The top bit marks events sent by another client, as activation requests are.
                // Without the mask they would not match XCB_CLIENT_MESSAGE.
                uint8_t type = event->response_type & 0x7F;
                std::optional<xcb_window_t> activated;
                if (type == XCB_MAP_REQUEST) {
                    auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
                    // A redirected window stays off the screen until the manager maps it.
                    xcb_map_window(fX.get(), request->window);
                    xcb_flush(fX.get());
                } else if (type == XCB_CLIENT_MESSAGE) {
                    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    // Requests whose first data word is not 2 are passed over.
                    if (message->type == active && message->data.data32[0] == 2) {
                        activated = message->window;
                    }
                }
                std::free(event);
                // The id was copied out of the event, which is already freed. Events still queued
                // stay for a later call.
                if (activated) {
                    return activated;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd watched{xcb_get_file_descriptor(fX.get()), POLLIN, 0};
            poll(&watched, 1, static_cast<int>(left.count()));
        }
    }

private:
    XTestClient fX;
    // Belongs to the connection of fX, so the server destroys it when that disconnects.
    xcb_window_t fCheck = 0;
};

} // namespace CarbonTests
