#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/desktop/InputEvent.hpp"

namespace platform::desktop {

/// A source of the login session's keyboard and mouse-button events that can
/// hold events back from the other applications.
///
/// Events go to one handler, on a thread owned by the source, one at a time
/// and in the order they happened. The handler answers swallow or pass for
/// each event and must return quickly: input stays blocked until it answers.
/// Only keys named by setInterceptedKeys() (and every key during an exclusive
/// capture) can really be swallowed; the others are observed and pass
/// whatever the answer. Events injected through postKey() reach the handler
/// marked `isInjected`.
///
/// The control operations may be called from any thread, including the
/// handler's own; they never wait for the handler.
class EventSource {
public:
    using Handler = std::function<EventDisposition(const InputEvent&)>;

    virtual ~EventSource() = default;

    /// Starts delivering events to `handler`. Throws EventSourceError when the
    /// source cannot be set up. Calling it while running does nothing.
    virtual void start(Handler handler) = 0;

    /// Stops delivery and releases everything; the handler is not called
    /// after this returns. Safe to call when not running.
    virtual void stop() = 0;

    /// Whether the source currently sees and can hold back events (false
    /// after the system disabled it, until enable()).
    virtual bool isEnabled() const = 0;

    /// Arms the source again after the system disabled it.
    virtual void enable() = 0;

    /// The keys (virtual key codes) whose events must be able to be swallowed.
    virtual void setInterceptedKeys(std::vector<uint16_t> keyCodes) = 0;

    /// While on, every key event goes to the handler only and reaches no other
    /// application (used while the user types a new shortcut).
    virtual void setExclusiveCapture(bool on) = 0;

    /// The modifier flags (EventFlags bits) of the keys physically down now.
    virtual uint64_t currentFlags() const = 0;

    /// Whether the key with this virtual key code is physically down now.
    virtual bool isKeyDown(uint16_t keyCode) const = 0;

    /// Synthesizes a key press or release as if typed on the keyboard. The
    /// event reaches the handler marked injected (so it always passes) and
    /// then the focused application. Throws EventSourceError on failure.
    virtual void postKey(uint16_t keyCode, bool down) = 0;
};

/// A failure of an event source, with a message for the log.
class EventSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform::desktop
