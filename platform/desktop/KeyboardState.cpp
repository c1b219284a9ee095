/*
 * Turns single key changes into events by tracking the set of held keys, deriving the modifier
 * flags from that set after each change.
 */
#include "platform/desktop/KeyboardState.hpp"

#include "platform/desktop/KeyCodeTable.hpp"

namespace platform::desktop {

InputEvent KeyboardState::apply(uint16_t keyCode, bool down, uint64_t hostTime) {
    InputEvent event;
    event.keyCode = keyCode;
    event.hostTime = hostTime;
    // Read before the set changes, so a second down for the same key gives isAutoRepeat true. An
    // up for a key that is not down still gives keyUp, and erase does nothing.
    bool wasDown = isDown(keyCode);
    if (down) {
        down_.insert(keyCode);
    } else {
        down_.erase(keyCode);
    }
    // The flags follow the change: a Shift release gives a flagsChanged event whose flags no
    // longer include Shift's bits.
    event.flags = flags();
    if (modifierKey(keyCode)) {
        event.type = InputEventType::flagsChanged;
    } else {
        event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
        // Modifier keys fall in the other branch and are never marked as auto-repeat.
        event.isAutoRepeat = down && wasDown;
    }
    return event;
}

uint64_t KeyboardState::flags() const {
    return flagsOf(down_);
}

uint64_t KeyboardState::flagsOf(const std::set<uint16_t>& keyCodes) {
    uint64_t flags = 0;
    for (uint16_t keyCode : keyCodes) {
        // With left and right Shift both down the result is shift|leftShift|rightShift. Releasing
        // one keeps the shift bit because the other key still sets it.
        if (auto modifier = modifierKey(keyCode)) flags |= modifier->modifier | modifier->side;
    }
    return flags;
}

}  // namespace platform::desktop
