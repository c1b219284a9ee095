/*
 * Turns a spoken French e-mail address into written form. parse cuts the lowered text at the first
 * " arobase ", or failing that at the first " at ", and convert_email_part rewrites each side word
 * by word, joining the results with nothing between them.
 */
#include "textnorm/itn/fr/Electronic.hpp"

#include <array>

#include "textnorm/itn/Common.hpp"
#include "textnorm/itn/SpacedWords.hpp"

namespace wordshaper::itn::fr::electronic {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> WORDS = {{
    {"zero", "0"}, {"zéro", "0"}, {"un", "1"}, {"une", "1"}, {"deux", "2"}, {"trois", "3"},
    {"quatre", "4"}, {"cinq", "5"}, {"six", "6"}, {"sept", "7"}, {"huit", "8"}, {"neuf", "9"},
    {"point", "."}, {"tiret", "-"}, {"sous-tiret", "_"}, {"underscore", "_"}, {"tiret du bas", "_"}}};

}  // namespace

std::string convert_email_part(std::string_view text) {
    const auto words = splitWords(text);
    std::string out;
    // Words are joined with no separator, so "jean point dupont" gives "jean" + "." + "dupont".
    for (std::size_t i = 0; i < words.size(); ++i) {
        // "tiret du bas" is one name of three words.
        if (i + 2 < words.size() && words[i] == "tiret" && words[i + 1] == "du" && words[i + 2] == "bas") {
            out.push_back('_');
            // Together with the loop's own step, this skips all three words.
            i += 2;
            continue;
        }
        std::string_view written = words[i];
        // The whole table is scanned; a word found in no row is copied unchanged, so names stay as
        // spoken.
        for (const auto& [spoken, symbol] : WORDS)
            if (words[i] == spoken) written = symbol;
        out.append(written);
    }
    return out;
}

std::optional<std::string> parse(std::string_view text) {
    static const MarkerSet markers{" arobase ", " at "};
    if (!markers.mayAppearIn(text)) return std::nullopt;
    const std::string s = spaced::lowerTrim(text);
    std::size_t at = s.find(" arobase ");
    // width is the separator's length in bytes: 9 for " arobase " and 4 for " at ". The " at "
    // form is looked for only when " arobase " is absent.
    std::size_t width = 9;
    if (at == std::string::npos) {
        at = s.find(" at ");
        width = 4;
    }
    if (at == std::string::npos) return std::nullopt;
    const std::string local = convert_email_part(trim(std::string_view(s).substr(0, at)));
    const std::string domain = convert_email_part(trim(std::string_view(s).substr(at + width)));
    // A separator with nothing readable on one side gives no result.
    if (local.empty() || domain.empty()) return std::nullopt;
    return local + "@" + domain;
}

}  // namespace wordshaper::itn::fr::electronic
