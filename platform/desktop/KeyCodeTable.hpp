#pragma once

#include <cstdint>
#include <optional>
#include <span>

/// The one mapping between the virtual key codes that the application stores
/// in its shortcuts (the codes of an ANSI keyboard layout, for example 0 for
/// A, 49 for Space, 61 for right Option) and the codes of the Linux input
/// layers. Evdev codes are the kernel's KEY_* values; X11 keycodes are the
/// evdev code plus 8, as every X server with the evdev keycode set uses.
///
/// Modifiers: Option is Alt, Command is Super (the "Windows" key), Control and
/// Shift are themselves; the side of a modifier comes from the specific key.
namespace platform::desktop {

struct KeyCodeRow {
    uint16_t keyCode;    // virtual key code
    uint16_t evdevCode;  // KEY_*
};

/// Every row, ordered by virtual key code.
std::span<const KeyCodeRow> keyCodeTable();

std::optional<uint16_t> evdevCode(uint16_t keyCode);
std::optional<uint16_t> keyCodeFromEvdev(uint16_t evdevCode);
std::optional<uint16_t> x11Keycode(uint16_t keyCode);
std::optional<uint16_t> keyCodeFromX11(uint16_t x11Keycode);

/// What a modifier key contributes to the event flags.
struct ModifierKey {
    uint64_t modifier;  // e.g. eventFlags::option
    uint64_t side;      // e.g. eventFlags::rightOption
};

/// The modifier that a virtual key code stands for (Shift, Control, Option,
/// Command on either side), or nothing for every other key, Caps Lock and Fn
/// included.
std::optional<ModifierKey> modifierKey(uint16_t keyCode);

/// The virtual key codes of the left and right key of one modifier bit.
struct ModifierKeyPair {
    uint16_t left;
    uint16_t right;
};
std::optional<ModifierKeyPair> modifierKeys(uint64_t modifier);

/// Virtual key codes used by name in the application.
namespace keyCodes {
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t rightCommand = 54;
inline constexpr uint16_t command = 55;
inline constexpr uint16_t shift = 56;
inline constexpr uint16_t option = 58;
inline constexpr uint16_t control = 59;
inline constexpr uint16_t rightShift = 60;
inline constexpr uint16_t rightOption = 61;
inline constexpr uint16_t rightControl = 62;
}  // namespace keyCodes

}  // namespace platform::desktop
