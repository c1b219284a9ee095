// grammar-tables <language>: prints the library's own unit, whitelist and digit-word tables of one
// language as grammar-toolkit (xfst) definitions, so the grammar sources and the taggers share one
// copy of them. Keys are printed in byte order, so the output only changes with the tables.
//
//   UnitSingular, UnitPlural  written unit : spoken form (ja, zh: UnitSpoken)
//   Whitelist                 written key : spoken value
//   DigitWord                 digit : word
//   TableChars                every character outside ASCII that a key holds, as a symbol of its
//                             own (a grammar's character classes must name them to match the
//                             table's keys; any two-byte character when there is none)
#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/de/Measure.hpp"
#include "textnorm/tn/de/Whitelist.hpp"
#include "textnorm/tn/en/Measure.hpp"
#include "textnorm/tn/en/Whitelist.hpp"
#include "textnorm/tn/es/Measure.hpp"
#include "textnorm/tn/es/Whitelist.hpp"
#include "textnorm/tn/fr/Measure.hpp"
#include "textnorm/tn/fr/Whitelist.hpp"
#include "textnorm/tn/hi/Measure.hpp"
#include "textnorm/tn/hi/Whitelist.hpp"
#include "textnorm/tn/ja/Measure.hpp"
#include "textnorm/tn/ja/Whitelist.hpp"
#include "textnorm/tn/zh/Measure.hpp"
#include "textnorm/tn/zh/Whitelist.hpp"

namespace {

/// One string as an xfst bracketed concatenation, every ASCII character other than a letter (digits
/// too: a bare 0 is the empty string) escaped with %; the empty string is 0.
std::string quoted(std::string_view text) {
    if (text.empty()) return "0";
    std::string out = "[";
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        if (i > 0) out += ' ';
        const bool letter = (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z');
        if (length == 1 && !letter) out += '%';
        out.append(text.substr(i, length));
        i += length;
    }
    return out + "]";
}

void define(const std::string& name, std::vector<std::pair<std::string_view, std::string_view>> pairs) {
    std::sort(pairs.begin(), pairs.end());
    std::cout << "define " << name << " [\n";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        std::cout << (i == 0 ? "    " : "  | ") << "[" << quoted(pairs[i].first) << " .x. " << quoted(pairs[i].second) << "]\n";
    }
    std::cout << "];\n";
}

template <class Map, class Field>
std::vector<std::pair<std::string_view, std::string_view>> column(const Map& map, Field field) {
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (const auto& [key, info] : map) pairs.emplace_back(key, field(info));
    return pairs;
}

void printTableChars(const std::vector<std::string_view>& keys) {
    std::set<std::string> chars;
    for (std::string_view key : keys) {
        for (std::size_t i = 0; i < key.size();) {
            const auto lead = static_cast<unsigned char>(key[i]);
            std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            length = std::min(length, key.size() - i);
            if (length > 1) chars.emplace(key.substr(i, length));
            i += length;
        }
    }
    std::cout << "define TableChars [";
    if (chars.empty()) std::cout << "UTF8L2 UTF8C";
    bool first = true;
    for (const auto& c : chars) {
        std::cout << (first ? "" : " | ") << c;
        first = false;
    }
    std::cout << "];\n";
}

template <class Map>
std::vector<std::string_view> keysOf(const Map& map) {
    std::vector<std::string_view> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

template <class Units>
void printUnits(const Units& units) {
    define("UnitSingular", column(units, [](const auto& info) { return info.singular; }));
    define("UnitPlural", column(units, [](const auto& info) { return info.plural; }));
}

template <class Units>
void printSpokenUnits(const Units& units) {
    define("UnitSpoken", column(units, [](const auto& info) { return info.spoken; }));
}

void printCommon(const std::unordered_map<std::string_view, std::string_view>& whitelist,
                 const wordshaper::tn::DigitWords& digits) {
    define("Whitelist", column(whitelist, [](std::string_view value) { return value; }));
    static const char* const names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (int d = 0; d < 10; ++d) pairs.emplace_back(names[d], digits[static_cast<std::size_t>(d)]);
    define("DigitWord", pairs);
}

/// Every table of one language; Japanese and Chinese units have one spoken form.
template <class Units>
void printLanguage(const Units& units, const std::unordered_map<std::string_view, std::string_view>& whitelist,
                   const wordshaper::tn::DigitWords& digits) {
    if constexpr (requires { units.begin()->second.spoken; }) printSpokenUnits(units);
    else printUnits(units);
    printCommon(whitelist, digits);
    auto keys = keysOf(units);
    for (auto key : keysOf(whitelist)) keys.push_back(key);
    printTableChars(keys);
}

}  // namespace

int main(int argc, char** argv) {
    namespace tn = wordshaper::tn;
    const std::string language = argc == 2 ? argv[1] : "";
    if (language == "de") {
        printLanguage(tn::de::measure::UNITS(), tn::de::whitelist::WHITELIST(), tn::DE_DIGITS);
    } else if (language == "en") {
        printLanguage(tn::en::measure::UNITS(), tn::en::whitelist::WHITELIST(), tn::EN_DIGITS);
    } else if (language == "es") {
        printLanguage(tn::es::measure::UNITS(), tn::es::whitelist::WHITELIST(), tn::ES_DIGITS);
    } else if (language == "fr") {
        printLanguage(tn::fr::measure::UNITS(), tn::fr::whitelist::WHITELIST(), tn::FR_DIGITS);
    } else if (language == "hi") {
        printLanguage(tn::hi::measure::UNITS(), tn::hi::whitelist::WHITELIST(), tn::HI_DIGITS);
    } else if (language == "ja") {
        printLanguage(tn::ja::measure::UNITS(), tn::ja::whitelist::WHITELIST(), tn::JA_DIGITS);
    } else if (language == "zh") {
        printLanguage(tn::zh::measure::UNITS(), tn::zh::whitelist::WHITELIST(), tn::ZH_DIGITS);
    } else {
        std::cerr << "usage: grammar-tables de|en|es|fr|hi|ja|zh\n";
        return 2;
    }
    return 0;
}
