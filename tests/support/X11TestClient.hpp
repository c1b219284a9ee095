#pragma once

#include <ostream>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace platform::desktop {

/// Creates a window on the display, waits until it is mapped and gives it the
/// keyboard focus; it reports the events of `eventMask`.
unsigned long openFocusedWindow(Display* display, long eventMask);

/// A key event as received by the test window.
struct WindowEvent {
    bool press;
    unsigned keycode;
    bool operator==(const WindowEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const WindowEvent& event);

/// An X client without a window that types through XTest by keycode, so
/// that the keys go wherever the focus is.
class KeyTypist {
public:
    explicit KeyTypist(const std::string& displayName);
    ~KeyTypist();
    KeyTypist(const KeyTypist&) = delete;
    KeyTypist& operator=(const KeyTypist&) = delete;

    bool isOpen() const { return display_ != nullptr; }
    /// Sends the key and waits until the server has processed it.
    void key(unsigned keycode, bool press);

private:
    Display* display_;
};

/// The test's own X client: a focused window that records the keys it gets
/// (what an application would see), and XTest typing by keycode. Kept apart
/// from the tests so that the X headers' macros stay out of them.
class TestClient {
public:
    explicit TestClient(const std::string& displayName);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    void key(unsigned keycode, bool press);
    void tap(unsigned keycode);
    void click(unsigned button = 1);
    void grabKey(unsigned keycode);
    void ungrabKey(unsigned keycode);
    /// Waits until no other client holds the keyboard grabbed; false after 5 s.
    bool waitUntilKeyboardFree();

    /// Types an end marker (the Z key) and returns every key the window got
    /// before it. Throws std::runtime_error when the marker never arrives.
    std::vector<WindowEvent> keysUntilMarker();

private:
    Display* display_;
    unsigned long window_ = 0;
};

}  // namespace platform::desktop
