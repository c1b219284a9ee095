#include "textnorm/itn/de/Ordinal.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"
#include "textnorm/itn/de/Cardinal.hpp"
#include "textnorm/itn/de/Date.hpp"

namespace wordshaper::itn::de::ordinal {

namespace {

constexpr std::array<std::string_view, 10> WORD_ORDINAL_STEMS = {
    "nullte", "erste", "zweite", "dritte", "vierte", "fünfte", "sechste", "siebte", "achte", "neunte"};

constexpr std::array<std::string_view, 11> LEADING = {"dem", "der", "des", "die", "das", "den",
                                                      "am",  "im",  "vom", "zum", "beim"};

constexpr std::array<std::string_view, 8> ENDINGS = {"stem", "stes", "ster", "ste",
                                                     "tem",  "tes",  "ter",  "te"};

// The ordinals below ten stay words: "erste", "erster", "erstem", "erstes".
bool isWordOrdinal(std::string_view t) {
    for (const std::string_view stem : WORD_ORDINAL_STEMS) {
        if (!t.starts_with(stem)) continue;
        const std::string_view rest = t.substr(stem.size());
        if (rest.empty() || rest == "r" || rest == "m" || rest == "s") return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    static const MarkerSet te{"te"};
    if (!te.mayAppearIn(text)) return std::nullopt;
    // Every form ends with an ending (or a word ordinal: a stem ending in "te" and "", "r", "m"
    // or "s"), so its last word ends in "te", "ter", "tem" or "tes".
    static const WordGate closes{[](const FirstWord& last) {
        const std::string_view w = last.lowered;
        return !last.known || w.empty() || w.ends_with("te") || w.ends_with("ter") || w.ends_with("tem") ||
               w.ends_with("tes");
    }};
    if (!closes.last(text)) return std::nullopt;
    // The same for a last word with other than ASCII letters, lower-cased alone (as it is in the
    // lower-cased text).
    static const WordTest closesLowered{[](std::string_view typed) {
        const std::string w = platform::text::lowercased(typed);
        return w.ends_with("te") || w.ends_with("ter") || w.ends_with("tem") || w.ends_with("tes");
    }};
    if (!closesLowered.last(text)) return std::nullopt;
    const std::string t = spaced::lowerTrim(text);
    if (isWordOrdinal(t)) return t;
    std::string_view rest = t;
    std::string leading;
    for (const std::string_view word : LEADING) {
        if (rest.size() > word.size() && rest.starts_with(word) && rest[word.size()] == ' ') {
            leading = std::string(word) + " ";
            rest.remove_prefix(word.size() + 1);
            break;
        }
    }
    for (const std::string_view ending : ENDINGS) {
        if (!rest.ends_with(ending)) continue;
        const std::string_view stem = rest.substr(0, rest.size() - ending.size());
        if (stem.empty()) return std::nullopt;
        const auto value = cardinal::words_to_number(date::cardinal_stem(stem));
        if (value && *value >= 10) return leading + writeDigits(*value) + ".";
    }
    return std::nullopt;
}

}  // namespace wordshaper::itn::de::ordinal
