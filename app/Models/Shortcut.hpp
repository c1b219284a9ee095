#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

/// One global dictation shortcut: a key with an exact set of modifiers (a key
/// combination such as Ctrl+Shift+K), or modifier keys alone, optionally
/// bound to the left or right key of each modifier (such as right Alt).
///
/// Key codes are the virtual key codes of platform/desktop's KeyCodeTable;
/// modifier and side bits are those of platform/desktop's EventFlags.
struct Shortcut {
    /// Upper-case UUID text; a new shortcut gets a fresh random one.
    std::string id;
    /// The key of a key combination; 0 for a modifier-only shortcut.
    uint16_t keyCode = 0;
    /// Required modifiers: Shift 0x20000, Ctrl 0x40000, Alt 0x80000, Super 0x100000.
    uint64_t modifiers = 0;
    /// For a modifier-only shortcut, the required side of each modifier (0: either side).
    uint64_t deviceFlags = 0;
    bool isModifierOnly = false;

    /// A shortcut with a fresh id.
    static Shortcut make(uint16_t keyCode, uint64_t modifiers, uint64_t deviceFlags, bool isModifierOnly);

    /// The default shortcut, right Alt alone; created once per run.
    static const Shortcut& rightOption();

    /// The shortcut as separate key caps.
    std::vector<std::string> keyCaps() const;
    /// The shortcut as one line of text: modifier words joined with " + "
    /// ("Right Alt", "Left Ctrl + Left Shift"), or a combination's caps joined
    /// with "+" ("Shift+Super+K").
    std::string displayString() const;

    /// The printable name of a virtual key code ("Key 200" for unknown codes).
    static std::string keyName(uint16_t keyCode);

    bool operator==(const Shortcut&) const = default;
};

/// One row of the order in which modifiers are shown, with their side bits.
struct ModifierOrderRow {
    uint64_t mask;
    std::string_view symbol;
    std::string_view word;
    uint64_t leftSideBit;
    uint64_t rightSideBit;
};

/// Ctrl, Alt, Shift, Super.
extern const std::array<ModifierOrderRow, 4> modifierOrder;

/// JSON object with "id", "keyCode", "modifiers", "deviceFlags" and
/// "isModifierOnly"; decoding requires all five with their types and throws
/// nlohmann::json::exception otherwise.
void to_json(nlohmann::json& json, const Shortcut& shortcut);
void from_json(const nlohmann::json& json, Shortcut& shortcut);

}  // namespace vesk

template <>
struct std::hash<vesk::Shortcut> {
    size_t operator()(const vesk::Shortcut& shortcut) const noexcept;
};
