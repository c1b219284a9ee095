/*
 * Turns shortcuts into text and JSON and back. modifierOrder fixes the order Ctrl, Alt, Shift,
 * Super for both keyCaps and displayString, and gives each modifier's mask and its left and right
 * side bits in deviceFlags. keyNames maps key codes to printable names. Decoding checks every
 * field's type and range and writes the shortcut only once all of them pass. Hashing mixes every
 * field that operator== compares.
 */
#include "app/Models/Shortcut.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "platform/sys/Uuid.hpp"

namespace vesk {

// Linux desktops write key names rather than symbols: the cap and the word
// of each modifier are the same, as the keyboard labels it ("Alt", not ⌥).
const std::array<ModifierOrderRow, 4> modifierOrder{{
    {0x40000, "Ctrl", "Ctrl", 0x1, 0x2000},
    {0x80000, "Alt", "Alt", 0x20, 0x40},
    {0x20000, "Shift", "Shift", 0x2, 0x4},
    {0x100000, "Super", "Super", 0x8, 0x10},
}};

namespace {

// The table is built once, on first use; codes it lacks are named by keyName.
const std::map<uint16_t, std::string_view>& keyNames() {
    static const std::map<uint16_t, std::string_view> names{
        {0, "A"},           {1, "S"},        {2, "D"},        {3, "F"},        {4, "H"},
        {5, "G"},           {6, "Z"},        {7, "X"},        {8, "C"},        {9, "V"},
        {11, "B"},          {12, "Q"},       {13, "W"},       {14, "E"},       {15, "R"},
        {16, "Y"},          {17, "T"},       {18, "1"},       {19, "2"},       {20, "3"},
        {21, "4"},          {22, "6"},       {23, "5"},       {24, "="},       {25, "9"},
        {26, "7"},          {27, "-"},       {28, "8"},       {29, "0"},       {30, "]"},
        {31, "O"},          {32, "U"},       {33, "["},       {34, "I"},       {35, "P"},
        {36, "Enter"},      {37, "L"},       {38, "J"},       {39, "'"},       {40, "K"},
        {41, ";"},          {42, "\\"},      {43, ","},       {44, "/"},       {45, "N"},
        {46, "M"},          {47, "."},       {48, "Tab"},     {49, "Space"},   {50, "`"},
        {51, "Backspace"},  {53, "Esc"},     {64, "F17"},     {79, "F18"},     {80, "F19"},
        {96, "F5"},         {97, "F6"},      {98, "F7"},      {99, "F3"},      {100, "F8"},
        {101, "F9"},        {103, "F11"},    {105, "F13"},    {106, "F16"},    {107, "F14"},
        {109, "F10"},       {111, "F12"},    {113, "F15"},    {114, "Insert"}, {115, "Home"},
        {116, "Page Up"},   {117, "Delete"}, {118, "F4"},     {119, "End"},    {120, "F2"},
        {121, "Page Down"}, {122, "F1"},     {123, "\u2190"}, {124, "\u2192"}, {125, "\u2193"},
        {126, "\u2191"},
    };
    return names;
}

// A modifier counts only when all bits of its mask are set.
bool hasModifier(const Shortcut& shortcut, const ModifierOrderRow& row) {
    return (shortcut.modifiers & row.mask) == row.mask;
}

// Right wins when both side bits are set, and neither bit gives no prefix, meaning either side.
// Example: Shift with deviceFlags 0x4 gives "Right ".
std::string sidePrefix(const Shortcut& shortcut, const ModifierOrderRow& row) {
    if (shortcut.deviceFlags & row.rightSideBit) return "Right ";
    if (shortcut.deviceFlags & row.leftSideBit) return "Left ";
    return "";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

}  // namespace

Shortcut Shortcut::make(uint16_t keyCode, uint64_t modifiers, uint64_t deviceFlags, bool isModifierOnly) {
    return Shortcut{platform::sys::makeUuidString(), keyCode, modifiers, deviceFlags, isModifierOnly};
}

// Alt's mask with Alt's right-side bit 0x40, modifier-only. The static keeps one id for the whole
// run.
const Shortcut& Shortcut::rightOption() {
    static const Shortcut shortcut = make(0, 0x80000, 0x40, true);
    return shortcut;
}

// Side prefixes appear only on modifier-only shortcuts; a key combination adds its key name last.
// Example: modifiers Shift|Super with keyCode 40 give "Shift", "Super", "K".
std::vector<std::string> Shortcut::keyCaps() const {
    std::vector<std::string> caps;
    for (const auto& row : modifierOrder) {
        if (!hasModifier(*this, row)) continue;
        caps.push_back((isModifierOnly ? sidePrefix(*this, row) : std::string()) + std::string(row.symbol));
    }
    if (!isModifierOnly) caps.push_back(keyName(keyCode));
    return caps;
}

std::string Shortcut::displayString() const {
    // Example: modifier-only Ctrl|Shift with deviceFlags 0x1|0x4 gives "Left Ctrl + Right Shift".
    if (!isModifierOnly) return joined(keyCaps(), "+");
    std::vector<std::string> words;
    for (const auto& row : modifierOrder) {
        if (hasModifier(*this, row)) words.push_back(sidePrefix(*this, row) + std::string(row.word));
    }
    return joined(words, " + ");
}

std::string Shortcut::keyName(uint16_t keyCode) {
    const auto& names = keyNames();
    auto name = names.find(keyCode);
    // Unknown codes read "Key " followed by the number, such as "Key 200".
    if (name == names.end()) return "Key " + std::to_string(keyCode);
    return std::string(name->second);
}

// Writes all five fields under the names that from_json requires.
void to_json(nlohmann::json& json, const Shortcut& shortcut) {
    json = nlohmann::json::object();
    json["id"] = shortcut.id;
    json["keyCode"] = shortcut.keyCode;
    json["modifiers"] = shortcut.modifiers;
    json["deviceFlags"] = shortcut.deviceFlags;
    json["isModifierOnly"] = shortcut.isModifierOnly;
}

namespace {

const nlohmann::json& requiredKey(const nlohmann::json& json, const char* key,
                                  bool (nlohmann::json::*hasType)() const, const char* typeName) {
    // at() throws out_of_range when the key is missing. A value of the wrong type throws
    // type_error 302 naming the expected type.
    const auto& value = json.at(key);
    if (!(value.*hasType)()) {
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be " + typeName,
                                                 &json);
    }
    return value;
}

template <class T>
T unsignedKey(const nlohmann::json& json, const char* key) {
    const auto& value = requiredKey(json, key, &nlohmann::json::is_number_integer, "an integer");
    // A negative number or one beyond the field's width is a wrong type, not a value to wrap.
    if (value.is_number_unsigned()) {
        // A JSON integer is held either as unsigned or as signed, and each path accepts only 0
        // through T's maximum. Example for uint16_t: 65535 passes, while 65536 and -1 throw "out
        // of range".
        auto number = value.get<uint64_t>();
        if (number <= std::numeric_limits<T>::max()) return static_cast<T>(number);
    } else if (value.get<int64_t>() >= 0 &&
               static_cast<uint64_t>(value.get<int64_t>()) <= std::numeric_limits<T>::max()) {
        return static_cast<T>(value.get<int64_t>());
    }
    throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is out of range", &json);
}

}  // namespace

void from_json(const nlohmann::json& json, Shortcut& shortcut) {
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "a shortcut must be an object", &json);
    // The id must be UUID text, and it is stored upper-cased whatever case it was written in.
    const auto& id =
        requiredKey(json, "id", &nlohmann::json::is_string, "a string").get_ref<const std::string&>();
    if (!platform::sys::isUuidString(id)) {
        throw nlohmann::json::type_error::create(302, "\"id\" must be a UUID", &json);
    }
    Shortcut decoded;
    decoded.id = id;
    for (char& c : decoded.id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    decoded.keyCode = unsignedKey<uint16_t>(json, "keyCode");
    decoded.modifiers = unsignedKey<uint64_t>(json, "modifiers");
    decoded.deviceFlags = unsignedKey<uint64_t>(json, "deviceFlags");
    decoded.isModifierOnly =
        requiredKey(json, "isModifierOnly", &nlohmann::json::is_boolean, "a Boolean").get<bool>();
    // Fields are gathered in a local and moved in last, so a throw leaves the target shortcut
    // unchanged.
    shortcut = std::move(decoded);
}

}  // namespace vesk

size_t std::hash<vesk::Shortcut>::operator()(const vesk::Shortcut& shortcut) const noexcept {
    size_t seed = std::hash<std::string>{}(shortcut.id);
    // Each field's hash is folded into seed in a fixed order. These are the same fields that
    // operator== compares, so equal shortcuts hash equally.
    auto combine = [&seed](size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    combine(std::hash<uint16_t>{}(shortcut.keyCode));
    combine(std::hash<uint64_t>{}(shortcut.modifiers));
    combine(std::hash<uint64_t>{}(shortcut.deviceFlags));
    combine(std::hash<bool>{}(shortcut.isModifierOnly));
    return seed;
}
