#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/EventSource.hpp"

/// Which input backend the session needs, whether the process may use it,
/// and the event source for it.
namespace platform::desktop {

enum class InputBackend {
    /// An X server: XInput2 to observe, key grabs to hold back, XTest to inject.
    x11,
    /// The kernel's input devices, grabbed, with passed events re-emitted
    /// through a virtual uinput keyboard (Wayland sessions).
    evdev,
};

/// "x11" or "evdev".
std::string_view rawValue(InputBackend backend);
std::optional<InputBackend> inputBackendFromRawValue(std::string_view raw);

/// The backend for this session: the setting when it names one ("x11" or
/// "evdev"); otherwise evdev under Wayland (WAYLAND_DISPLAY set), X11 when
/// DISPLAY is set, and evdev when neither is.
InputBackend chooseBackend(std::string_view setting = {});

/// Whether the process may watch and hold back the session's input.
struct AccessibilityStatus {
    bool isTrusted = false;
    /// What is missing, as a sentence for the user; empty when trusted.
    std::string missing;
};

/// For X11: the display can be opened and has the XInput2 and XTest
/// extensions. For evdev: /dev/input can be read and /dev/uinput written.
AccessibilityStatus accessibilityStatus(InputBackend backend);

/// A new, stopped event source of that backend.
std::shared_ptr<EventSource> makeEventSource(InputBackend backend);

}  // namespace platform::desktop
