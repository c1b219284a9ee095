/*
 * Scripted event source that turns key and mouse calls into events through a KeyboardState and
 * hands each one straight to the registered handler on the caller's thread. Every field is guarded
 * by lock_. The handler is always called with the lock released, so a handler may call back into
 * the source, for example isKeyDown or postKey, without deadlocking. The keyboard state changes
 * even while no handler is set; such events are simply not delivered.
 */
#include "platform/desktop/FakeEventSource.hpp"

namespace platform::desktop {

void FakeEventSource::start(Handler handler) {
    std::lock_guard guard(lock_);
    // A second start while running keeps the first handler; stop must come first to replace it.
    if (!handler_) handler_ = std::move(handler);
}

void FakeEventSource::stop() {
    std::lock_guard guard(lock_);
    handler_ = nullptr;
}

bool FakeEventSource::isRunning() const {
    std::lock_guard guard(lock_);
    return static_cast<bool>(handler_);
}

bool FakeEventSource::isEnabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

void FakeEventSource::enable() {
    std::lock_guard guard(lock_);
    enabled_ = true;
}

void FakeEventSource::setInterceptedKeys(std::vector<uint16_t> keyCodes) {
    std::lock_guard guard(lock_);
    interceptedKeys_ = std::move(keyCodes);
}

std::vector<uint16_t> FakeEventSource::interceptedKeys() const {
    std::lock_guard guard(lock_);
    return interceptedKeys_;
}

void FakeEventSource::setExclusiveCapture(bool on) {
    std::lock_guard guard(lock_);
    exclusiveCapture_ = on;
}

bool FakeEventSource::isExclusiveCapture() const {
    std::lock_guard guard(lock_);
    return exclusiveCapture_;
}

uint64_t FakeEventSource::currentFlags() const {
    std::lock_guard guard(lock_);
    return keyboard_.flags();
}

bool FakeEventSource::isKeyDown(uint16_t keyCode) const {
    std::lock_guard guard(lock_);
    return keyboard_.isDown(keyCode);
}

void FakeEventSource::postKey(uint16_t keyCode, bool down) {
    // The answer is discarded here but still recorded by key() for injectedAnswers().
    key(keyCode, down, true, 0);
}

std::vector<EventDisposition> FakeEventSource::injectedAnswers() const {
    std::lock_guard guard(lock_);
    return injectedAnswers_;
}

std::optional<EventDisposition> FakeEventSource::press(uint16_t keyCode, uint64_t hostTime) {
    return key(keyCode, true, false, hostTime);
}

std::optional<EventDisposition> FakeEventSource::release(uint16_t keyCode, uint64_t hostTime) {
    return key(keyCode, false, false, hostTime);
}

std::optional<EventDisposition> FakeEventSource::click(InputEventType type, uint64_t hostTime) {
    InputEvent event;
    event.type = type;
    event.hostTime = hostTime;
    {
        std::lock_guard guard(lock_);
        // Mouse events carry the modifiers currently held and keyCode 0.
        event.flags = keyboard_.flags();
    }
    return deliver(event);
}

std::optional<EventDisposition> FakeEventSource::key(uint16_t keyCode, bool down, bool injected,
                                                     uint64_t hostTime) {
    InputEvent event;
    {
        std::lock_guard guard(lock_);
        // The state is applied before delivery, so the handler already sees the key as down in
        // isKeyDown and currentFlags.
        event = keyboard_.apply(keyCode, down, hostTime);
    }
    event.isInjected = injected;
    auto answer = deliver(event);
    // An injected event sent while stopped gets no answer, so nothing is recorded.
    if (injected && answer) {
        std::lock_guard guard(lock_);
        injectedAnswers_.push_back(*answer);
    }
    return answer;
}

std::optional<EventDisposition> FakeEventSource::deliver(const InputEvent& event) {
    Handler handler;
    {
        std::lock_guard guard(lock_);
        // The handler is copied so it can run after the lock is dropped, even if stop runs
        // meanwhile.
        handler = handler_;
    }
    if (!handler) return std::nullopt;
    return handler(event);
}

void FakeEventSource::changeUnseen(uint16_t keyCode, bool down) {
    std::lock_guard guard(lock_);
    // The built event is thrown away, so only isKeyDown and currentFlags show the change.
    keyboard_.apply(keyCode, down, 0);
}

void FakeEventSource::disableSilently() {
    std::lock_guard guard(lock_);
    enabled_ = false;
}

void FakeEventSource::disableBySystem() {
    {
        // The flag is cleared before delivery, so the handler already reads isEnabled() as false.
        std::lock_guard guard(lock_);
        enabled_ = false;
    }
    InputEvent event;
    event.type = InputEventType::sourceDisabled;
    deliver(event);
}

}  // namespace platform::desktop
