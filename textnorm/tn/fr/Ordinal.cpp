/*
 * Speaks written French ordinals such as "1er", "2nde" or "21e": parse finds the first ending in
 * ENDINGS that the trimmed text carries, reads the digits before it and builds the ordinal word
 * from the cardinal words.
 */
#include "textnorm/tn/fr/Ordinal.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/fr/Numbers.hpp"

namespace wordshaper::tn::fr::ordinal {

namespace {

struct Ending {
    std::string_view text;
    bool feminine;
};
// Tried in this order: "ere" before "re", "ieme" before "eme", "nde" before the bare "e".
constexpr std::array<Ending, 8> ENDINGS = {{{"ere", true},
                                            {"re", true},
                                            {"ieme", false},
                                            {"eme", false},
                                            {"er", false},
                                            {"nd", false},
                                            {"nde", true},
                                            {"e", false}}};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    for (const Ending& e : ENDINGS) {
        // The first matching ending decides: if read_digits_i64 cannot read the text before it, or
        // reads 0, parse gives no result without trying later endings.
        if (!t.ends_with(e.text)) continue;
        const std::string_view digits = t.substr(0, t.size() - e.text.size());
        const auto value = read_digits_i64(digits);
        if (!value || *value == 0) return std::nullopt;
        if (*value == 1) return std::string(e.feminine ? "premiere" : "premier");
        if (*value == 2 && e.text == "nd") return std::string("second");
        if (*value == 2 && e.text == "nde") return std::string("seconde");
        // Examples: 5 gives "cinquieme", 9 "neuvieme", 4 drops the final e of "quatre" for
        // "quatrieme", and 21 gives "vingt et unieme".
        std::string w = number_to_words(*value);
        if (w.ends_with("cinq")) return w.substr(0, w.size() - 4) + "cinquieme";
        if (w.ends_with("neuf")) return w.substr(0, w.size() - 4) + "neuvieme";
        if (w.back() == 'e') w.pop_back();
        return w + "ieme";
    }
    return std::nullopt;
}

}  // namespace wordshaper::tn::fr::ordinal
