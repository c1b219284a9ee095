#pragma once

#include <cstdint>

namespace platform::desktop {

/// What happened on the keyboard or mouse.
enum class InputEventType {
    keyDown,
    keyUp,
    /// A modifier key went down or up; `flags` holds the state after the change.
    flagsChanged,
    leftMouseDown,
    rightMouseDown,
    otherMouseDown,
    /// The system stopped letting the source see or hold back events (for
    /// example a grab was taken away). The source keeps running; the
    /// consumer decides when to call EventSource::enable().
    sourceDisabled,
};

/// One event as seen by an EventSource's handler.
struct InputEvent {
    InputEventType type = InputEventType::keyDown;
    /// Virtual key code of the key (see KeyCodeTable), for key and flags events.
    uint16_t keyCode = 0;
    /// A key down repeated by the keyboard while the key is held.
    bool isAutoRepeat = false;
    /// Modifier and side bits (see EventFlags) after this event.
    uint64_t flags = 0;
    /// The event was synthesized by this process through EventSource::postKey.
    bool isInjected = false;
    /// CLOCK_MONOTONIC nanoseconds when the source received the event.
    uint64_t hostTime = 0;
};

/// A handler's answer for one event.
enum class EventDisposition {
    pass,
    swallow,
};

}  // namespace platform::desktop
