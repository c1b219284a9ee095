#include "textnorm/itn/fr/Word.hpp"

#include <array>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::fr::word {

namespace {

constexpr std::array<std::pair<std::string_view, char>, 24> NAMES = {{
    {"a", 'A'},     {"bé", 'B'},   {"cé", 'C'},   {"dé", 'D'},    {"e", 'E'},    {"effe", 'F'},
    {"gé", 'G'},    {"hache", 'H'}, {"i", 'I'},   {"ji", 'J'},    {"ka", 'K'},   {"elle", 'L'},
    {"emme", 'M'},  {"enne", 'N'}, {"o", 'O'},    {"pé", 'P'},    {"ku", 'Q'},   {"erre", 'R'},
    {"esse", 'S'},  {"té", 'T'},   {"u", 'U'},    {"vé", 'V'},    {"ixe", 'X'},  {"zède", 'Z'}}};

// Names of two words.
constexpr std::array<std::pair<std::pair<std::string_view, std::string_view>, char>, 2> PAIRS = {{
    {{"double", "vé"}, 'W'}, {{"i", "grec"}, 'Y'}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    // Every word is a letter's name or a word of a two-word name: read the words one at a time
    // and refuse at the first that is none.
    const auto isLetterWord = [](std::string_view word) {
        for (const auto& [name, letter] : NAMES)
            if (word == name) return true;
        for (const auto& [pair, letter] : PAIRS)
            if (word == pair.first || word == pair.second) return true;
        return false;
    };
    // In a span search the test of each ASCII word is kept for the search.
    static const WordGate letterWords{[](const FirstWord& w) {
        if (!w.known || w.lowered.empty()) return true;  // unknown, or too long to tell: read below
        for (const auto& [name, letter] : NAMES)
            if (w.lowered == name) return true;
        for (const auto& [pair, letter] : PAIRS)
            if (w.lowered == pair.first || w.lowered == pair.second) return true;
        return false;
    }};
    if (!letterWords.every(text)) return std::nullopt;
    if (!everyLoweredWord(text, isLetterWord)) return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    const auto words = splitWords(t);
    if (words.size() < 2) return std::nullopt;
    std::string letters;
    for (std::size_t i = 0; i < words.size();) {
        bool found = false;
        if (i + 1 < words.size()) {
            for (const auto& [pair, letter] : PAIRS) {
                if (words[i] == pair.first && words[i + 1] == pair.second) {
                    letters.push_back(letter);
                    i += 2;
                    found = true;
                    break;
                }
            }
        }
        if (found) continue;
        for (const auto& [name, letter] : NAMES) {
            if (words[i] == name) {
                letters.push_back(letter);
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
        ++i;
    }
    return letters;
}

}  // namespace wordshaper::itn::fr::word
