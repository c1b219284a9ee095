/*
 * Checks the key-code translation table: each row is unique in both columns, lookups agree in both
 * directions, and X11 keycodes sit 8 above evdev codes. It also checks sample keys, modifier
 * metadata for both sides, and how KeyboardState turns presses and releases into events with
 * running modifier flags.
 */
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <set>

#include "app/Models/Shortcut.hpp"
#include "platform/desktop/EventFlags.hpp"
#include "platform/desktop/KeyCodeTable.hpp"
#include "platform/desktop/KeyboardState.hpp"

namespace platform::desktop {
namespace {

TEST(KeyCodeTableTest, EveryRowMapsBothWaysAndOnlyOnce) {
    std::set<uint16_t> keyCodes, evdevCodes;
    for (const auto& row : keyCodeTable()) {
        // insert().second is false on a repeat, so a duplicated code in either column fails here.
        EXPECT_TRUE(keyCodes.insert(row.keyCode).second) << row.keyCode;
        EXPECT_TRUE(evdevCodes.insert(row.evdevCode).second) << row.evdevCode;
        EXPECT_EQ(evdevCode(row.keyCode), row.evdevCode);
        EXPECT_EQ(keyCodeFromEvdev(row.evdevCode), row.keyCode);
        EXPECT_EQ(x11Keycode(row.keyCode), row.evdevCode + 8);
        EXPECT_EQ(keyCodeFromX11(static_cast<uint16_t>(row.evdevCode + 8)), row.keyCode);
    }
    // Every key with a printable name can be pressed on Linux.
    for (uint16_t code = 0; code < 128; ++code) {
        // keyName falls back to "Key N" for unnamed codes, so any code with a real name must have
        // an evdev mapping.
        if (vesk::Shortcut::keyName(code) != "Key " + std::to_string(code)) {
            EXPECT_TRUE(evdevCode(code)) << code;
        }
    }
}

TEST(KeyCodeTableTest, KnownKeys) {
    const std::pair<uint16_t, uint16_t> keys[] = {
        {0, KEY_A},           {40, KEY_K},         {48, KEY_TAB},       {49, KEY_SPACE},
        {53, KEY_ESC},        {55, KEY_LEFTMETA},  {54, KEY_RIGHTMETA}, {58, KEY_LEFTALT},
        {61, KEY_RIGHTALT},   {59, KEY_LEFTCTRL},  {62, KEY_RIGHTCTRL}, {56, KEY_LEFTSHIFT},
        {60, KEY_RIGHTSHIFT}, {105, KEY_F13},      {122, KEY_F1},       {126, KEY_UP},
        {117, KEY_DELETE},    {51, KEY_BACKSPACE},
    };
    for (const auto& [keyCode, evdev] : keys)
        EXPECT_EQ(evdevCode(keyCode), evdev) << keyCode;
    EXPECT_EQ(x11Keycode(61), 108);  // right Alt on an X server
    EXPECT_EQ(x11Keycode(58), 64);
    // Key code 52 and X11 keycode 3 have no row, so both lookups come back empty.
    EXPECT_FALSE(evdevCode(52));
    EXPECT_FALSE(keyCodeFromX11(3));
}

TEST(KeyCodeTableTest, ModifierKeysAndTheirFlags) {
    using namespace eventFlags;
    const std::tuple<uint16_t, uint64_t, uint64_t> modifiers[] = {
        {keyCodes::control, control, leftControl}, {keyCodes::rightControl, control, rightControl},
        {keyCodes::option, option, leftOption},    {keyCodes::rightOption, option, rightOption},
        {keyCodes::shift, shift, leftShift},       {keyCodes::rightShift, shift, rightShift},
        {keyCodes::command, command, leftCommand}, {keyCodes::rightCommand, command, rightCommand},
    };
    std::set<uint16_t> all;
    for (const auto& [keyCode, modifier, side] : modifiers) {
        auto key = modifierKey(keyCode);
        ASSERT_TRUE(key) << keyCode;
        EXPECT_EQ(key->modifier, modifier);
        EXPECT_EQ(key->side, side);
        // modifierKeys returns the left and right key pair for a modifier, and each side's key
        // code must be one of them.
        auto pair = modifierKeys(modifier);
        ASSERT_TRUE(pair);
        EXPECT_TRUE(pair->left == keyCode || pair->right == keyCode);
        all.insert(keyCode);
    }
    // Holding all eight modifier keys sets every modifier bit and every side bit.
    EXPECT_EQ(KeyboardState::flagsOf(all), modifierMask | sideMask);
    EXPECT_FALSE(modifierKey(57));  // Caps Lock
    EXPECT_FALSE(modifierKey(63));  // Fn
    EXPECT_FALSE(modifierKey(0));
}

// apply takes a key code, a down flag and a host time. A modifier gives flagsChanged with the
// combined flags, and other keys give keyDown or keyUp carrying the current flags. A second down
// without an up is marked auto-repeat, and the host time is passed through.
TEST(KeyboardStateTest, DescribesChangesAsEvents) {
    KeyboardState keyboard;
    auto alt = keyboard.apply(keyCodes::rightOption, true, 5);
    EXPECT_EQ(alt.type, InputEventType::flagsChanged);
    EXPECT_EQ(alt.flags, eventFlags::option | eventFlags::rightOption);
    EXPECT_EQ(alt.hostTime, 5u);
    auto k = keyboard.apply(40, true, 6);
    EXPECT_EQ(k.type, InputEventType::keyDown);
    EXPECT_FALSE(k.isAutoRepeat);
    EXPECT_EQ(k.flags, alt.flags);
    EXPECT_TRUE(keyboard.apply(40, true, 7).isAutoRepeat);
    EXPECT_EQ(keyboard.apply(40, false, 8).type, InputEventType::keyUp);
    // The other Option key keeps the modifier; releasing both clears it.
    EXPECT_EQ(keyboard.apply(keyCodes::option, true, 9).flags,
              eventFlags::option | eventFlags::rightOption | eventFlags::leftOption);
    EXPECT_EQ(keyboard.apply(keyCodes::rightOption, false, 10).flags,
              eventFlags::option | eventFlags::leftOption);
    EXPECT_EQ(keyboard.apply(keyCodes::option, false, 11).flags, 0u);
}

}  // namespace
}  // namespace platform::desktop
