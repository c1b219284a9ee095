/*
 * Translates between the application's virtual key codes and Linux evdev codes, and from there to
 * X11 keycodes, through one static table. It also gives the modifier and side flag bits of each
 * modifier key. Lookups by virtual key code use a binary search and need the table sorted. Lookups
 * by evdev code scan the table. The X11 conversions go through the evdev lookups and add or remove
 * an offset of 8.
 */
#include "platform/desktop/KeyCodeTable.hpp"

#include <algorithm>
#include <array>
#include <linux/input-event-codes.h>

#include "platform/desktop/EventFlags.hpp"

namespace platform::desktop {
namespace {

// Rows must stay in ascending virtual key code order because evdevCode binary searches them. Codes
// without a row, such as 52 or 66, have no mapping in either direction.
constexpr std::array<KeyCodeRow, 114> kRows{{
    {0, KEY_A},           {1, KEY_S},          {2, KEY_D},          {3, KEY_F},          {4, KEY_H},
    {5, KEY_G},           {6, KEY_Z},          {7, KEY_X},          {8, KEY_C},          {9, KEY_V},
    {10, KEY_102ND},      {11, KEY_B},         {12, KEY_Q},         {13, KEY_W},         {14, KEY_E},
    {15, KEY_R},          {16, KEY_Y},         {17, KEY_T},         {18, KEY_1},         {19, KEY_2},
    {20, KEY_3},          {21, KEY_4},         {22, KEY_6},         {23, KEY_5},         {24, KEY_EQUAL},
    {25, KEY_9},          {26, KEY_7},         {27, KEY_MINUS},     {28, KEY_8},         {29, KEY_0},
    {30, KEY_RIGHTBRACE}, {31, KEY_O},         {32, KEY_U},         {33, KEY_LEFTBRACE}, {34, KEY_I},
    {35, KEY_P},          {36, KEY_ENTER},     {37, KEY_L},         {38, KEY_J},         {39, KEY_APOSTROPHE},
    {40, KEY_K},          {41, KEY_SEMICOLON}, {42, KEY_BACKSLASH}, {43, KEY_COMMA},     {44, KEY_SLASH},
    {45, KEY_N},          {46, KEY_M},         {47, KEY_DOT},       {48, KEY_TAB},       {49, KEY_SPACE},
    {50, KEY_GRAVE},      {51, KEY_BACKSPACE}, {53, KEY_ESC},       {54, KEY_RIGHTMETA}, {55, KEY_LEFTMETA},
    {56, KEY_LEFTSHIFT},  {57, KEY_CAPSLOCK},  {58, KEY_LEFTALT},   {59, KEY_LEFTCTRL},  {60, KEY_RIGHTSHIFT},
    {61, KEY_RIGHTALT},   {62, KEY_RIGHTCTRL}, {63, KEY_FN},        {64, KEY_F17},       {65, KEY_KPDOT},
    {67, KEY_KPASTERISK}, {69, KEY_KPPLUS},    {71, KEY_NUMLOCK},   {72, KEY_VOLUMEUP},  {73, KEY_VOLUMEDOWN},
    {74, KEY_MUTE},       {75, KEY_KPSLASH},   {76, KEY_KPENTER},   {78, KEY_KPMINUS},   {79, KEY_F18},
    {80, KEY_F19},        {81, KEY_KPEQUAL},   {82, KEY_KP0},       {83, KEY_KP1},       {84, KEY_KP2},
    {85, KEY_KP3},        {86, KEY_KP4},       {87, KEY_KP5},       {88, KEY_KP6},       {89, KEY_KP7},
    {90, KEY_F20},        {91, KEY_KP8},       {92, KEY_KP9},       {96, KEY_F5},        {97, KEY_F6},
    {98, KEY_F7},         {99, KEY_F3},        {100, KEY_F8},       {101, KEY_F9},       {103, KEY_F11},
    {105, KEY_F13},       {106, KEY_F16},      {107, KEY_F14},      {109, KEY_F10},      {111, KEY_F12},
    {113, KEY_F15},       {114, KEY_INSERT},  // the Help key sits where PC keyboards have Insert
    {115, KEY_HOME},      {116, KEY_PAGEUP},   {117, KEY_DELETE},   {118, KEY_F4},       {119, KEY_END},
    {120, KEY_F2},        {121, KEY_PAGEDOWN}, {122, KEY_F1},       {123, KEY_LEFT},     {124, KEY_RIGHT},
    {125, KEY_DOWN},      {126, KEY_UP},
}};

// X11 keycodes are evdev codes shifted by 8 (the first 8 keycodes are reserved by the protocol).
constexpr uint16_t kX11Offset = 8;

}  // namespace

// The span views static storage, so it stays valid for the whole program.
std::span<const KeyCodeRow> keyCodeTable() {
    return kRows;
}

std::optional<uint16_t> evdevCode(uint16_t keyCode) {
    // lower_bound finds the first row not below keyCode. A hit needs an exact match: 49 finds
    // KEY_SPACE, while 52 lands on the row for 53 and gives nothing.
    auto row = std::lower_bound(kRows.begin(), kRows.end(), keyCode,
                                [](const KeyCodeRow& r, uint16_t code) { return r.keyCode < code; });
    if (row == kRows.end() || row->keyCode != keyCode) return std::nullopt;
    return row->evdevCode;
}

std::optional<uint16_t> keyCodeFromEvdev(uint16_t code) {
    // The table is not ordered by evdev code, so this is a linear scan that returns the first
    // matching row.
    auto row =
        std::find_if(kRows.begin(), kRows.end(), [code](const KeyCodeRow& r) { return r.evdevCode == code; });
    if (row == kRows.end()) return std::nullopt;
    return row->keyCode;
}

std::optional<uint16_t> x11Keycode(uint16_t keyCode) {
    // A virtual code with no evdev row has no X11 keycode either. Otherwise it is the evdev code
    // plus 8, for example KEY_A + 8 for code 0.
    auto code = evdevCode(keyCode);
    if (!code) return std::nullopt;
    return static_cast<uint16_t>(*code + kX11Offset);
}

std::optional<uint16_t> keyCodeFromX11(uint16_t keycode) {
    // Keycodes below 8 would underflow when shifted back, so they give nothing.
    if (keycode < kX11Offset) return std::nullopt;
    return keyCodeFromEvdev(static_cast<uint16_t>(keycode - kX11Offset));
}

std::optional<ModifierKey> modifierKey(uint16_t keyCode) {
    using namespace eventFlags;
    // Only the eight named Shift, Control, Option and Command codes match. Caps Lock (57) and Fn
    // (63) fall to the default and are not modifiers.
    switch (keyCode) {
        case keyCodes::shift:
            return ModifierKey{shift, leftShift};
        case keyCodes::rightShift:
            return ModifierKey{shift, rightShift};
        case keyCodes::control:
            return ModifierKey{control, leftControl};
        case keyCodes::rightControl:
            return ModifierKey{control, rightControl};
        case keyCodes::option:
            return ModifierKey{option, leftOption};
        case keyCodes::rightOption:
            return ModifierKey{option, rightOption};
        case keyCodes::command:
            return ModifierKey{command, leftCommand};
        case keyCodes::rightCommand:
            return ModifierKey{command, rightCommand};
        default:
            return std::nullopt;
    }
}

std::optional<ModifierKeyPair> modifierKeys(uint64_t modifier) {
    using namespace eventFlags;
    // Only a value equal to one of the four modifier constants gives a pair. Side bits or several
    // bits or'ed together give nothing.
    if (modifier == shift) return ModifierKeyPair{keyCodes::shift, keyCodes::rightShift};
    if (modifier == control) return ModifierKeyPair{keyCodes::control, keyCodes::rightControl};
    if (modifier == option) return ModifierKeyPair{keyCodes::option, keyCodes::rightOption};
    if (modifier == command) return ModifierKeyPair{keyCodes::command, keyCodes::rightCommand};
    return std::nullopt;
}

}  // namespace platform::desktop
