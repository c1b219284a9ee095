#pragma once

#include <cstdint>
#include <set>

#include "platform/desktop/InputEvent.hpp"

namespace platform::desktop {

/// The keys a source has seen go down and not yet up, and the events their
/// changes make: a modifier key gives a flags change, any other key a key
/// down (marked auto-repeat when the key was already down) or key up, each
/// with the modifier flags of the keys then down. Shared by the backends so
/// that they all describe the keyboard the same way. Not thread-safe.
class KeyboardState {
public:
    /// Records the change and returns the event that describes it.
    InputEvent apply(uint16_t keyCode, bool down, uint64_t hostTime);

    bool isDown(uint16_t keyCode) const { return down_.count(keyCode) != 0; }
    /// Modifier and side bits of the modifier keys down.
    uint64_t flags() const;
    const std::set<uint16_t>& keysDown() const { return down_; }
    void clear() { down_.clear(); }

    /// Modifier and side bits of a set of keys.
    static uint64_t flagsOf(const std::set<uint16_t>& keyCodes);

private:
    std::set<uint16_t> down_;
};

}  // namespace platform::desktop
