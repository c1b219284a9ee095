/*
 * Acts as a system tray on an X display for tests. The constructor makes a small black window at
 * the top right of the screen, takes that screen's _NET_SYSTEM_TRAY_S<n> selection and announces
 * itself with a MANAGER message so tray clients can find it. waitForIcon then reads events until a
 * dock request arrives and moves the requesting window into the tray's window, where
 * iconCentreBrightness samples its centre pixel. display_ is set only at the very end of a
 * successful constructor, so each other method does nothing when setup failed, and failure_ says
 * why.
 */
#include "tests/support/FakeSystemTray.hpp"

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tessaphone::testing {
namespace {

// Opcode in data.l[1] of a _NET_SYSTEM_TRAY_OPCODE message that asks the tray to dock the window
// named in data.l[2].
constexpr long kRequestDock = 0;

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

/// The icon's window belongs to another client and may go at any time; what
/// the tray then does with it fails harmlessly.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

/// Runs `work` with X errors ignored, then syncs so that they arrive meanwhile.
template <class Work>
void ignoringErrors(Display* display, Work work) {
    auto previous = XSetErrorHandler(ignoreErrors);
    work();
    XSync(display, False);
    XSetErrorHandler(previous);
}

}  // namespace

FakeSystemTray::FakeSystemTray(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) {
        failure_ = "cannot open the display " + displayName;
        return;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    // Puts the square flush against the right edge of the screen, at its top.
    x_ = DisplayWidth(display, screen) - size;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, screen);
    // override_redirect keeps a window manager from moving or decorating the tray's window.
    window_ = XCreateWindow(display, root, x_, 0, size, size, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window_);

    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, selectionName.c_str(), False);
    opcodeAtom_ = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    // Icons are drawn on a plain visual with the orientation of a horizontal bar.
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    long horizontal = 0;
    XChangeProperty(display, window_, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(display, selection, window_, CurrentTime);
    // XSetSelectionOwner reports nothing, so ownership is read back; if another tray holds the
    // selection, the display is closed and display_ stays unset.
    if (XGetSelectionOwner(display, selection) != window_) {
        failure_ = "cannot take " + selectionName;
        XCloseDisplay(display);
        return;
    }
    // MANAGER goes to the root with StructureNotifyMask, carrying the selection and the owner
    // window, so clients already waiting for a tray see this one.
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = long(selection);
    manager.xclient.data.l[2] = long(window_);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    // Flushes the announcement before the constructor returns, so a client started next can see
    // it.
    XSync(display, False);
    display_ = display;
}

FakeSystemTray::~FakeSystemTray() {
    if (!display_) return;
    Display* display = asDisplay(display_);
    // The icon goes back to the root before the tray's window goes, so that it survives.
    ignoringErrors(display, [&] {
        // The icon goes back to the root before the tray's window is destroyed; otherwise it would
        // be destroyed along with it.
        if (icon_) XReparentWindow(display, icon_, DefaultRootWindow(display), 0, 0);
        XDestroyWindow(display, window_);
    });
    XCloseDisplay(display);
}

bool FakeSystemTray::waitForIcon(std::chrono::milliseconds timeout) {
    if (!display_) return false;
    if (icon_) return true;
    Display* display = asDisplay(display_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Drains every queued event; events other than a dock request are dropped.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcodeAtom_ &&
                event.xclient.data.l[1] == kRequestDock) {
                icon_ = Window(event.xclient.data.l[2]);
                ignoringErrors(display, [&] {
                    XResizeWindow(display, icon_, size, size);
                    XReparentWindow(display, icon_, window_, 0, 0);
                    XMapRaised(display, icon_);
                });
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        // Waits for input in slices of at most 100 ms until the deadline, e.g. a 250 ms timeout
        // waits up to 100, 100, then about 50 ms.
        poll(&readable, 1, int(std::min<long>(left.count(), 100)));
    }
}

std::optional<int> FakeSystemTray::iconCentreBrightness() const {
    if (!display_ || !icon_) return std::nullopt;
    Display* display = asDisplay(display_);
    XImage* image = nullptr;
    ignoringErrors(display,
                   [&] { image = XGetImage(display, icon_, size / 2, size / 2, 1, 1, AllPlanes, ZPixmap); });
    if (!image) return std::nullopt;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Scales a channel to 0–255: for mask 0xF800 the shift is 11 and the maximum is 31, so a raw
    // value of 31 gives 255.
    auto channel = [&](unsigned long mask) {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        const unsigned long maximum = mask >> shift;
        return int(((pixel & mask) >> shift) * 255 / maximum);
    };
    const int brightness =
        (channel(image->red_mask) + channel(image->green_mask) + channel(image->blue_mask)) / 3;
    XDestroyImage(image);
    return brightness;
}

}  // namespace tessaphone::testing
