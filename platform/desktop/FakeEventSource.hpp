#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop/EventSource.hpp"
#include "platform/desktop/KeyboardState.hpp"

namespace platform::desktop {

/// An event source driven by a test: press(), release() and click() hand the
/// event to the handler at once, on the calling thread, and return its
/// answer. Keys can also change without an event (as while the system had
/// the source disabled), and what the consumer asked of the source (keys to
/// intercept, exclusive capture, injected keys) is kept for inspection.
class FakeEventSource final : public EventSource {
public:
    void start(Handler handler) override;
    void stop() override;
    bool isEnabled() const override;
    void enable() override;
    void setInterceptedKeys(std::vector<uint16_t> keyCodes) override;
    void setExclusiveCapture(bool on) override;
    uint64_t currentFlags() const override;
    bool isKeyDown(uint16_t keyCode) const override;
    /// Delivers the key marked injected, like a real source would.
    void postKey(uint16_t keyCode, bool down) override;

    /// A key goes down (again, for an auto-repeat) or up; returns the answer,
    /// or nothing when the source is stopped.
    std::optional<EventDisposition> press(uint16_t keyCode, uint64_t hostTime = 0);
    std::optional<EventDisposition> release(uint16_t keyCode, uint64_t hostTime = 0);
    std::optional<EventDisposition> click(InputEventType type = InputEventType::leftMouseDown,
                                          uint64_t hostTime = 0);
    /// Delivers any event as it is.
    std::optional<EventDisposition> deliver(const InputEvent& event);

    /// The key changes without any event reaching the handler.
    void changeUnseen(uint16_t keyCode, bool down);
    /// The system disables the source: isEnabled() turns false and the
    /// handler gets a sourceDisabled event.
    void disableBySystem();
    /// isEnabled() turns false without any event.
    void disableSilently();

    bool isRunning() const;
    std::vector<uint16_t> interceptedKeys() const;
    bool isExclusiveCapture() const;
    /// Every answer the handler gave for injected events.
    std::vector<EventDisposition> injectedAnswers() const;

private:
    std::optional<EventDisposition> key(uint16_t keyCode, bool down, bool injected, uint64_t hostTime);

    mutable std::mutex lock_;
    Handler handler_;
    bool enabled_ = true;
    std::vector<uint16_t> interceptedKeys_;
    bool exclusiveCapture_ = false;
    KeyboardState keyboard_;
    std::vector<EventDisposition> injectedAnswers_;
};

}  // namespace platform::desktop
