// Reads the screen's pixels straight from the X server. Kept apart from the harness: the X11
// headers define macros (None, Status, Bool) that clash with the toolkit's names.
//
// The toolkit's screen DC draws through a cairo surface of the root window, and cairo keeps the
// pixels it read the first time: every later capture of a test showed the first one again.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include "screen_grab.h"

namespace gui_test {

namespace {
// Position of the lowest set bit and the width of a colour mask, to take 8 bits of it.
int channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    int bits = 0;
    while (((mask >> (shift + bits)) & 1) != 0) ++bits;
    const unsigned long value = (pixel & mask) >> shift;
    return bits >= 8 ? static_cast<int>(value >> (bits - 8)) : static_cast<int>(value << (8 - bits));
}
}  // namespace

bool grab_screen(int x, int y, int width, int height, std::vector<unsigned char>& rgb) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    // Clip to the screen: XGetImage refuses a rectangle that leaves it.
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + width > attributes.width ? attributes.width : x + width;
    const int y1 = y + height > attributes.height ? attributes.height : y + height;
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    bool ok = false;
    if (x1 > x0 && y1 > y0) {
        XImage* image = XGetImage(display, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                                  AllPlanes, ZPixmap);
        if (image != nullptr) {
            for (int row = y0; row < y1; ++row)
                for (int col = x0; col < x1; ++col) {
                    const unsigned long pixel = XGetPixel(image, col - x0, row - y0);
                    unsigned char* out = &rgb[(static_cast<size_t>(row - y) * width + (col - x)) * 3];
                    out[0] = static_cast<unsigned char>(channel(pixel, image->red_mask));
                    out[1] = static_cast<unsigned char>(channel(pixel, image->green_mask));
                    out[2] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
                }
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(display);
    return ok;
}

namespace {
// Presses and releases one pointer button through the X server's test extension.
bool press_pointer_button(unsigned int button) {
    // libXtst without its headers: the one call, looked up at run time.
    using Fake_Button = int (*)(Display*, unsigned int, int, unsigned long);
    static Fake_Button fake = [] {
        void* library = dlopen("libXtst.so.6", RTLD_NOW);
        return library != nullptr ? reinterpret_cast<Fake_Button>(dlsym(library, "XTestFakeButtonEvent")) : nullptr;
    }();
    if (fake == nullptr) return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool sent = fake(display, button, True, 0) != 0 && fake(display, button, False, 0) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}
}  // namespace

bool wheel_notch(bool down) { return press_pointer_button(down ? 5 : 4); }  // X's wheel buttons

bool wheel_notch_sideways(bool right) { return press_pointer_button(right ? 7 : 6); }

namespace {
// The window manager's client windows (_NET_CLIENT_LIST), the one whose title is `title`.
Window managed_window_titled(Display* display, const std::string& title) {
    const Window root = DefaultRootWindow(display);
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, root, list, 0, 4096, False, XA_WINDOW, &type, &format, &count, &after, &data) !=
            Success || data == nullptr)
        return 0;
    const auto* windows = reinterpret_cast<const Window*>(data);
    for (unsigned long i = 0; i < count && found == 0; ++i) {
        unsigned char* name = nullptr;
        unsigned long length = 0;
        if (XGetWindowProperty(display, windows[i], net_name, 0, 1024, False, utf8, &type, &format, &length, &after,
                               &name) == Success && name != nullptr) {
            if (std::string(reinterpret_cast<const char*>(name), length) == title) found = windows[i];
            XFree(name);
        }
    }
    XFree(data);
    return found;
}
}  // namespace

bool window_manager_close(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = managed_window_titled(display, title);
    if (window != 0) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // from a pager or task bar: the user's own request
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display);
    }
    XCloseDisplay(display);
    return window != 0;
}

bool keyboard_focus_within(unsigned long window) {
    // One connection for the process's questions: a test asks many times a second.
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || window == 0) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    // Up from the focus window to the root: the window or one of its parents is `window`.
    while (focus != None && focus != PointerRoot && focus != root) {
        if (focus == window) return true;
        Window up = 0, top = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, focus, &top, &up, &children, &count) == 0) return false;
        if (children != nullptr) XFree(children);
        focus = up;
    }
    return false;
}

}  // namespace gui_test
