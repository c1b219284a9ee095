/*
 * Drives an X server from the test side. openFocusedWindow makes a window that holds the keyboard
 * focus, KeyTypist only injects keys through XTest, and TestClient combines its own focused window
 * with XTest key and button injection, key grabs and a check for another client's keyboard grab.
 * keysUntilMarker reads back what the window received: it types a marker key after the keys under
 * test and collects key events until that marker's release, so the caller knows the window has
 * seen everything sent before it.
 */
#include "tests/support/X11TestClient.hpp"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace platform::desktop {
namespace {

// The marker keycode; keysUntilMarker drops its events from the returned list, so tests cannot
// observe this keycode as one of their own keys.
constexpr unsigned kMarker = 52;  // Z
constexpr auto kPatience = std::chrono::seconds(5);

}  // namespace

std::ostream& operator<<(std::ostream& out, const WindowEvent& event) {
    return out << (event.press ? "press " : "release ") << event.keycode;
}

unsigned long openFocusedWindow(Display* display, long eventMask) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    // StructureNotifyMask is added so that the MapNotify awaited below is delivered whatever
    // eventMask asks for.
    XSelectInput(display, window, eventMask | StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    // Setting the focus on a window that is not yet viewable is an X error, so the loop waits for
    // MapNotify first; events before it are discarded.
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return window;
}

KeyTypist::KeyTypist(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {}

KeyTypist::~KeyTypist() {
    if (display_) XCloseDisplay(display_);
}

void KeyTypist::key(unsigned keycode, bool press) {
    XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
    // XSync waits until the server has processed the fake event, so later steps see it in order.
    XSync(display_, False);
}

TestClient::TestClient(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
    if (display_) window_ = openFocusedWindow(display_, KeyPressMask | KeyReleaseMask);
}

TestClient::~TestClient() {
    if (display_) XCloseDisplay(display_);
}

void TestClient::key(unsigned keycode, bool press) {
    XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
    XSync(display_, False);
}

void TestClient::tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
}

void TestClient::click(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

void TestClient::grabKey(unsigned keycode) {
    // AnyModifier makes the passive grab on the root window apply whatever modifiers are down;
    // ungrabKey releases it with the same arguments.
    XGrabKey(display_, static_cast<int>(keycode), AnyModifier, DefaultRootWindow(display_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
}

void TestClient::ungrabKey(unsigned keycode) {
    XUngrabKey(display_, static_cast<int>(keycode), AnyModifier, DefaultRootWindow(display_));
    XSync(display_, False);
}

bool TestClient::waitUntilKeyboardFree() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        // A successful active grab shows that no other client holds the keyboard; it is released
        // at once so the test's own keys are not captured.
        if (XGrabKeyboard(display_, window_, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
            GrabSuccess) {
            XUngrabKeyboard(display_, CurrentTime);
            XSync(display_, False);
            return true;
        }
        // Used only as a 10 ms sleep between tries.
        poll(nullptr, 0, 10);
    }
    return false;
}

std::vector<WindowEvent> TestClient::keysUntilMarker() {
    // The marker goes through XTest after the keys under test, so its arrival at the window shows
    // the earlier keys have arrived too.
    tap(kMarker);
    std::vector<WindowEvent> events;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            if (event.xkey.keycode == kMarker) {
                // Returning on the marker's release, not its press, consumes both of its events,
                // so the next call starts with no leftover marker.
                if (event.type == KeyRelease) return events;
                continue;
            }
            events.push_back({event.type == KeyPress, event.xkey.keycode});
        }
        // Waits up to 50 ms for more data on the connection before draining again; the 5 s
        // deadline is checked only between these waits.
        pollfd readable{ConnectionNumber(display_), POLLIN, 0};
        poll(&readable, 1, 50);
    }
    throw std::runtime_error("the end marker never reached the test window");
}

}  // namespace platform::desktop
