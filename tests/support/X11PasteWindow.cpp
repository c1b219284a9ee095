/*
 * Opens its own X connection and a focused window, and handles the clipboard the way an editor
 * would. poll() drains pending events without blocking, turns each Ctrl+V into a request for the
 * CLIPBOARD selection as UTF8_STRING, and keeps the text that arrives in the PASTED property.
 * requestTargets() asks the same selection for its TARGETS list into a separate property,
 * TARGETS_ASKED, and poll() tells the two answers apart by that property. Both answers stay stored
 * between calls until a newer one replaces them, so poll() must keep being called after a paste or
 * a request until the owner's reply has come in.
 */
#include "tests/support/X11PasteWindow.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "tests/support/X11TestClient.hpp"

namespace platform::desktop {

// When the display cannot be opened, display_ stays null and window_ stays 0; hasFocus, takeFocus,
// poll and requestTargets check display_ and then do nothing.
PasteWindow::PasteWindow(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (display_) window_ = openFocusedWindow(display_, KeyPressMask);
}

PasteWindow::~PasteWindow() {
    if (display_) XCloseDisplay(display_);
}

void PasteWindow::announceAsActive(const std::string& instance, const std::string& windowClass,
                                   unsigned long pid) {
    XClassHint hint;
    hint.res_name = const_cast<char*>(instance.c_str());
    hint.res_class = const_cast<char*>(windowClass.c_str());
    XSetClassHint(display_, window_, &hint);
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    // Xlib passes format-32 property data as an array of longs, which is why the pid is an
    // unsigned long taken by address as a one-element array.
    XChangeProperty(display_, window_, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    // Copied into a Window variable so that its address can serve as the one-element data of the
    // root window's property.
    Window window = window_;
    XChangeProperty(display_, DefaultRootWindow(display_), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&window), 1);
    // XSync makes the class hint and both properties visible to other clients before this returns.
    XSync(display_, False);
}

bool PasteWindow::hasFocus() const {
    if (!display_) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // Compares with the server's current focus, so it also reports a focus that another client has
    // moved away.
    return focus == window_;
}

void PasteWindow::takeFocus() {
    if (!display_) return;
    XRaiseWindow(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

std::optional<std::string> PasteWindow::poll() {
    if (!display_) return std::nullopt;
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom property = XInternAtom(display_, "PASTED", False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress) {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            // The keysym comes from column 0 of the keycode's mapping, so Shift is ignored. Only
            // the Control bit of the state is checked, so Ctrl+Shift+V also counts as a paste.
            if (sym == XK_v && (event.xkey.state & ControlMask)) {
                ++pastes_;
                // Uses the key event's time as the request time; the owner answers with a
                // SelectionNotify that the branches below handle.
                XConvertSelection(display_, clipboard, utf8, property, window_, event.xkey.time);
                XFlush(display_);
            }
        } else if (event.type == SelectionNotify && event.xselection.property != None &&
                   event.xselection.property == XInternAtom(display_, "TARGETS_ASKED", False)) {
            Atom type;
            int format;
            unsigned long count, remaining;
            unsigned char* data = nullptr;
            // Reads up to 1<<16 items of type ATOM and deletes the property so the next answer
            // lands in an empty one. An answer of another type or format leaves names empty, so
            // targets_ becomes an empty list rather than staying unset.
            XGetWindowProperty(display_, window_, event.xselection.property, 0, 1 << 16, True, XA_ATOM, &type,
                               &format, &count, &remaining, &data);
            std::vector<std::string> names;
            if (data && format == 32) {
                const auto* atoms = reinterpret_cast<const Atom*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    char* name = XGetAtomName(display_, atoms[i]);
                    // An atom without a name is kept as an empty string, so the list keeps the
                    // owner's count and order.
                    names.emplace_back(name ? name : "");
                    if (name) XFree(name);
                }
            }
            if (data) XFree(data);
            targets_ = std::move(names);
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type;
            int format;
            unsigned long count, remaining;
            unsigned char* data = nullptr;
            // Any other SelectionNotify with a property is taken as the paste answer. PASTED is
            // read whatever property the event names, up to 1<<20 32-bit units of any type, and
            // deleted afterwards.
            XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &remaining, &data);
            if (data) {
                // For 8-bit data such as UTF8_STRING, count is the byte count, so the bytes are
                // kept as they came; a later answer replaces the earlier text.
                text_ = std::string(reinterpret_cast<char*>(data), count);
                XFree(data);
            }
        }
    }
    // Returns the last text received even when no new event came, so a caller can keep polling
    // until it is set.
    return text_;
}

void PasteWindow::requestTargets() {
    if (!display_) return;
    // Cleared first so that targets() stays unset until this request's own answer arrives.
    targets_.reset();
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                      XInternAtom(display_, "TARGETS", False), XInternAtom(display_, "TARGETS_ASKED", False),
                      window_, CurrentTime);
    XFlush(display_);
}

}  // namespace platform::desktop
