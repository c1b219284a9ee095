/*
 * Tests the Shortcut value type: the key caps and display text built from its modifiers, device
 * flags and key code, the table of key names, the one shared default value, equality and hashing
 * that include the id, and JSON encoding with strict decoding. The helpers modifierOnly() and
 * combo() build shortcuts with an empty id, so the text tests depend only on the key fields.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "app/Models/Shortcut.hpp"

namespace vesk {
namespace {

// Modifier masks as the Shortcut fields under test store them.
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;

struct TextCase {
    const char* name;
    Shortcut shortcut;
    std::vector<std::string> caps;
    std::string display;
};

Shortcut modifierOnly(uint64_t modifiers, uint64_t deviceFlags) {
    // Key code 0 and isModifierOnly set: only the modifiers and device flags matter for the text.
    return Shortcut{"", 0, modifiers, deviceFlags, true};
}

Shortcut combo(uint16_t keyCode, uint64_t modifiers, uint64_t deviceFlags = 0) {
    return Shortcut{"", keyCode, modifiers, deviceFlags, false};
}

// Modifier-only shortcuts join their caps with " + " and may carry a side prefix taken from the
// device flags. Key combinations join with "+" and never show a side. Modifiers appear in the
// order Ctrl, Alt, Shift, Super, and codes without a name show as "Key n".
TEST(ShortcutTest, KeyCapsAndDisplayStrings) {
    // Key names as Linux desktops write them: no modifier or key symbols.
    const TextCase cases[] = {
        {"default", Shortcut::rightOption(), {"Right Alt"}, "Right Alt"},
        {"either side", modifierOnly(kOption, 0), {"Alt"}, "Alt"},
        {"left control and left shift",
         modifierOnly(kControl | kShift, 0x1 | 0x2),
         {"Left Ctrl", "Left Shift"},
         "Left Ctrl + Left Shift"},
        {"both sides show right", modifierOnly(kCommand, 0x8 | 0x10), {"Right Super"}, "Right Super"},
        {"all four in table order",
         modifierOnly(kCommand | kShift | kOption | kControl, 0x2000),
         {"Right Ctrl", "Alt", "Shift", "Super"},
         "Right Ctrl + Alt + Shift + Super"},
        {"no known modifier", modifierOnly(0x1, 0), {}, ""},
        {"super shift K", combo(40, kCommand | kShift), {"Shift", "Super", "K"}, "Shift+Super+K"},
        {"ctrl alt space", combo(49, kControl | kOption), {"Ctrl", "Alt", "Space"}, "Ctrl+Alt+Space"},
        {"bare F5", combo(96, 0), {"F5"}, "F5"},
        {"no side prefix on a combination", combo(0, kOption, 0x40), {"Alt", "A"}, "Alt+A"},
        {"unknown code", combo(200, kCommand), {"Super", "Key 200"}, "Super+Key 200"},
        {"named keys", combo(51, kControl), {"Ctrl", "Backspace"}, "Ctrl+Backspace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shortcut.keyCaps(), c.caps);
        EXPECT_EQ(c.shortcut.displayString(), c.display);
    }
}

TEST(ShortcutTest, KeyNamesCoverTheTableAndNothingElse) {
    // Codes such as 10, 52 and 127 have no entry and fall back to "Key n".
    const std::pair<uint16_t, const char*> names[] = {
        {0, "A"},         {10, "Key 10"},    {36, "Enter"},   {42, "\\"},         {48, "Tab"},
        {50, "`"},        {51, "Backspace"}, {52, "Key 52"},  {53, "Esc"},        {64, "F17"},
        {114, "Insert"},  {116, "Page Up"},  {117, "Delete"}, {121, "Page Down"}, {126, "\u2191"},
        {127, "Key 127"}, {200, "Key 200"},
    };
    for (const auto& [code, name] : names)
        EXPECT_EQ(Shortcut::keyName(code), name) << code;
    int known = 0;
    // Counts the codes 0 to 255 that have a name; the expected 81 pins the table's size, so an
    // added or removed entry fails here.
    for (int code = 0; code < 256; ++code) {
        if (Shortcut::keyName(static_cast<uint16_t>(code)) != "Key " + std::to_string(code)) ++known;
    }
    EXPECT_EQ(known, 81);
}

TEST(ShortcutTest, DefaultIsOneValuePerRun) {
    const Shortcut& first = Shortcut::rightOption();
    // The same address on each call: one instance is shared for the whole run.
    EXPECT_EQ(&first, &Shortcut::rightOption());
    EXPECT_EQ(first.keyCode, 0);
    EXPECT_EQ(first.modifiers, kOption);
    EXPECT_EQ(first.deviceFlags, 0x40u);
    EXPECT_TRUE(first.isModifierOnly);
    // 36 characters is the length of a UUID in hyphenated text form.
    EXPECT_EQ(first.id.size(), 36u);
    // make() gives each shortcut a new id, so equal key fields still give a different id from the
    // default.
    EXPECT_NE(Shortcut::make(0, kOption, 0x40, true).id, first.id);
}

TEST(ShortcutTest, EqualityAndHashIncludeTheId) {
    Shortcut a = Shortcut::make(40, kCommand, 0, false);
    Shortcut b = a;
    Shortcut otherId = a;
    otherId.id = Shortcut::make(0, 0, 0, true).id;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, otherId);
    // a and b are equal and collapse into one entry; otherId differs only by id and stays, giving
    // 2.
    std::unordered_set<Shortcut> set{a, b, otherId};
    EXPECT_EQ(set.size(), 2u);
}

TEST(ShortcutTest, JsonRoundTripKeepsEveryField) {
    std::vector<Shortcut> list{Shortcut::rightOption(), Shortcut::make(40, kCommand | kShift, 0, false)};
    nlohmann::json json = list;
    ASSERT_TRUE(json.is_array());
    const auto& first = json[0];
    EXPECT_EQ(first["id"], Shortcut::rightOption().id);
    EXPECT_EQ(first["keyCode"], 0);
    EXPECT_EQ(first["modifiers"], 0x80000);
    EXPECT_EQ(first["deviceFlags"], 0x40);
    EXPECT_EQ(first["isModifierOnly"], true);
    // Comparing whole shortcuts checks that the ids survive the round trip as well.
    EXPECT_EQ(json.get<std::vector<Shortcut>>(), list);
}

TEST(ShortcutTest, DecodingAcceptsLowerCaseIdsAsTheSameUuid) {
    auto decoded = nlohmann::json::parse(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","keyCode":1,
        "modifiers":131072,"deviceFlags":0,"isModifierOnly":false})")
                       .get<Shortcut>();
    // Decoding upper-cases the id, so a lower-case stored id compares equal to the generated
    // upper-case form.
    EXPECT_EQ(decoded.id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(decoded.keyCode, 1);
    EXPECT_EQ(decoded.modifiers, kShift);
}

TEST(ShortcutTest, DecodingFailsOnAMissingKeyOrAWrongType) {
    const nlohmann::json good = Shortcut::rightOption();
    // Each required key is removed in turn; any one missing must fail.
    for (const char* key : {"id", "keyCode", "modifiers", "deviceFlags", "isModifierOnly"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(missing.get<Shortcut>(), nlohmann::json::exception) << "without " << key;
    }
    // 70000 and -1 lie outside the range of the 16-bit key code, 1.5 is not an integer, and
    // "not-a-uuid" fails the id check even though it is a string.
    const std::pair<const char*, nlohmann::json> wrong[] = {
        {"id", 5},       {"id", "not-a-uuid"}, {"keyCode", "1"},      {"keyCode", 70000},
        {"keyCode", -1}, {"modifiers", 1.5},   {"deviceFlags", true}, {"isModifierOnly", 1},
    };
    for (const auto& [key, value] : wrong) {
        nlohmann::json bad = good;
        bad[key] = value;
        EXPECT_THROW(bad.get<Shortcut>(), nlohmann::json::exception) << key << " = " << value;
    }
    // A single bad element makes the whole list fail to decode.
    nlohmann::json list = nlohmann::json::array({good, nlohmann::json::object()});
    EXPECT_THROW(list.get<std::vector<Shortcut>>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vesk
