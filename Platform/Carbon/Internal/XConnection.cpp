/*
 * Wraps the few X requests needed to look up windows and their properties. The constructor
 * connects and picks the default screen's root window; if either step fails, the connection stays
 * null, so callers must check isOpen() before the other methods. Each query sends its request and
 * blocks for the reply, and a failed one yields none, false or an empty list.
 */
#include "Carbon/Internal/XConnection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Platform::Carbon {

namespace {

// Replies of libxcb are malloc'ed.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> Own(T* reply) {
    return Reply<T>(reply, &std::free);
}

} // namespace

XConnection::XConnection() {
    int screenNumber = 0;
    xcb_connection_t* connection = ::xcb_connect(nullptr, &screenNumber);
    // An unusable connection must still be given back.
    if (::xcb_connection_has_error(connection) != 0) {
        ::xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = ::xcb_setup_roots_iterator(::xcb_get_setup(connection));
    // Screens can only be stepped through in order, so this walks to the one the display name
    // selected.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        ::xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        ::xcb_disconnect(connection);
        return;
    }
    fConnection = connection;
    fRoot = screens.data->root;
}

XConnection::~XConnection() {
    if (fConnection != nullptr) {
        ::xcb_disconnect(fConnection);
    }
}

// The 0 for only_if_exists makes the server create an atom that is not there yet, so XCB_ATOM_NONE
// means that the request failed.
xcb_atom_t XConnection::atom(const char* name) const {
    auto reply = Own(::xcb_intern_atom_reply(
        fConnection,
        ::xcb_intern_atom(fConnection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::vector<uint32_t> XConnection::property32(xcb_window_t window, xcb_atom_t property,
                                              xcb_atom_t type) const {
    auto reply = Own(::xcb_get_property_reply(
        fConnection, ::xcb_get_property(fConnection, 0, window, property, type, 0, 4096), nullptr));
    // An absent property comes back as a reply with format 0, not as an error; one of another type
    // carries no value.
    if (!reply || reply->format != 32 || reply->type != type) {
        return {};
    }
    const auto* items = static_cast<const uint32_t*>(::xcb_get_property_value(reply.get()));
    // The length is in bytes, so 12 bytes make 3 items. The limit of 4096 in the request counts
    // 32-bit units, and anything beyond it is left out.
    int count = ::xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<uint32_t>(items, items + count);
}

bool XConnection::isViewable(xcb_window_t window) const {
    auto reply = Own(::xcb_get_window_attributes_reply(
        fConnection, ::xcb_get_window_attributes(fConnection, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> XConnection::childrenOfRoot() const {
    auto reply =
        Own(::xcb_query_tree_reply(fConnection, ::xcb_query_tree(fConnection, fRoot), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t* children = ::xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(children,
                                     children + ::xcb_query_tree_children_length(reply.get()));
}

// The server handles one client's requests in order, so the reply to this harmless query shows
// that the earlier ones have been handled.
void XConnection::sync() const {
    auto reply =
        Own(::xcb_get_input_focus_reply(fConnection, ::xcb_get_input_focus(fConnection), nullptr));
    (void)reply;
}

} // namespace Platform::Carbon
