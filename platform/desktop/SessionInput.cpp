/*
 * Picks the input backend, X11 or evdev, from a setting or from the session environment. It checks
 * whether that backend can work here, returning a message for the user when it cannot, and builds
 * the matching event source.
 */
#include "platform/desktop/SessionInput.hpp"

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "platform/desktop/EvdevEventSource.hpp"
#include "platform/desktop/LinuxEvdevDevices.hpp"
#include "platform/desktop/X11EventSource.hpp"
#include "platform/sys/Environment.hpp"

namespace platform::desktop {

std::string_view rawValue(InputBackend backend) {
    // Any value other than x11 maps to "evdev", and inputBackendFromRawValue reads both strings
    // back.
    return backend == InputBackend::x11 ? "x11" : "evdev";
}

std::optional<InputBackend> inputBackendFromRawValue(std::string_view raw) {
    if (raw == "x11") return InputBackend::x11;
    if (raw == "evdev") return InputBackend::evdev;
    return std::nullopt;
}

InputBackend chooseBackend(std::string_view setting) {
    // A recognised setting wins. An empty or unknown one falls back to the environment.
    if (auto chosen = inputBackendFromRawValue(setting)) return *chosen;
    auto nonEmpty = [](const char* name) {
        auto value = platform::sys::environmentValue(name);
        return value && !value->empty();
    };
    // WAYLAND_DISPLAY is checked first, so a session with both WAYLAND_DISPLAY and DISPLAY set
    // gets evdev. With neither set, evdev is chosen too.
    if (nonEmpty("WAYLAND_DISPLAY")) return InputBackend::evdev;
    if (nonEmpty("DISPLAY")) return InputBackend::x11;
    return InputBackend::evdev;
}

AccessibilityStatus accessibilityStatus(InputBackend backend) {
    AccessibilityStatus status;
    if (backend == InputBackend::x11) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            status.missing = "Vesk cannot reach the X display; check that DISPLAY names a running X server.";
            return status;
        }
        // major and minor carry the requested XInput version 2.2 into XIQueryVersion. If
        // XQueryExtension fails, short-circuiting skips that call.
        int opcode, event, error, major = 2, minor = 2;
        bool hasXi = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
                     XIQueryVersion(display, &major, &minor) == Success;
        int testMajor, testMinor;
        bool hasXTest = XTestQueryExtension(display, &event, &error, &testMajor, &testMinor);
        // The display is opened only to probe the extensions and is closed before the result is
        // judged.
        XCloseDisplay(display);
        // XInput is checked before XTEST, so only the first missing extension is reported.
        if (!hasXi) {
            status.missing =
                "The X server lacks the XInput 2.2 extension that Vesk needs to see the shortcut.";
        } else if (!hasXTest) {
            status.missing = "The X server lacks the XTEST extension that Vesk needs to paste.";
        } else {
            status.isTrusted = true;
        }
        return status;
    }
    // access checks the permissions of the real user. The three messages tell apart read, write
    // and both missing, and isTrusted is set only when both are allowed.
    bool canRead = ::access("/dev/input", R_OK | X_OK) == 0;
    bool canWrite = ::access("/dev/uinput", W_OK) == 0;
    if (!canRead && !canWrite) {
        status.missing =
            "Vesk cannot read the keyboards in /dev/input nor write /dev/uinput; add your user to the "
            "\"input\" group and allow it to use /dev/uinput.";
    } else if (!canRead) {
        status.missing =
            "Vesk cannot read the keyboards in /dev/input; add your user to the \"input\" group.";
    } else if (!canWrite) {
        status.missing = "Vesk cannot write /dev/uinput, which it needs to pass keys on and to paste.";
    } else {
        status.isTrusted = true;
    }
    return status;
}

std::shared_ptr<EventSource> makeEventSource(InputBackend backend) {
    if (backend == InputBackend::x11) return std::make_shared<X11EventSource>();
    // The evdev source gets devices at the default /dev/input and /dev/uinput paths. Nothing is
    // opened here.
    return std::make_shared<EvdevEventSource>(std::make_unique<LinuxEvdevDevices>());
}

}  // namespace platform::desktop
