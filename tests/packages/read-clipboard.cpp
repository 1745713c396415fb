// read-clipboard: prints the X clipboard's text (CLIPBOARD, as UTF-8) and exits 0, or exits 1
// when no client owns the clipboard or its owner gives no text. The packages' end-to-end
// test copies the uninstaller's log out of its window with it: the log is shown nowhere
// else. Built by that test against the machine's Xlib, and run beside its X server.
//   read-clipboard    (DISPLAY names the server)

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <climits>
#include <cstdio>

namespace {

// The selection's text as the owner converted it into `property` of `window`.
int PrintProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return 1;
    }
    // A large selection comes in pieces (INCR), which a log this size never needs.
    const bool text = format == 8 && type != XInternAtom(display, "INCR", False);
    if (text) {
        std::fwrite(data, 1, count, stdout);
    }
    XFree(data);
    return text ? 0 : 1;
}

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "read-clipboard: cannot open the display\n");
        return 2;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "READ_CLIPBOARD", False);
    int status = 1;
    if (XGetSelectionOwner(display, clipboard) != None) {
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
        XEvent event;
        do {
            XNextEvent(display, &event);
        } while (event.type != SelectionNotify);
        if (event.xselection.property != None) {
            status = PrintProperty(display, window, property);
        }
    }
    XCloseDisplay(display);
    return status;
}
