// A program that the Process Manager tests run from test bundles. It waits until it is
// killed. Options:
//   --undumpable        hides its executable link, as the authorization agent does
//   --window            maps one window on $DISPLAY, with its process ID on it
//   --window-after MS   the same, after MS milliseconds

#include <sys/prctl.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : 0;
    std::free(reply);
    return atom;
}

[[noreturn]] void ShowWindowAndWait() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::_Exit(3);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t window = xcb_generate_id(c);
    uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    auto pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    xcb_map_window(c, window);
    xcb_flush(c);
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        std::free(event);
    }
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
    int windowAfter = -1;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--undumpable") {
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        } else if (option == "--window") {
            windowAfter = 0;
        } else if (option == "--window-after" && i + 1 < argc) {
            windowAfter = std::atoi(argv[++i]);
        }
    }
    if (windowAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(windowAfter));
        ShowWindowAndWait();
    }
    for (;;) {
        pause();
    }
}
