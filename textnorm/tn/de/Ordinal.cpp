/*
 * Speaks German ordinals. The tagger takes a positive integer written with a trailing dot, such as
 * "3.", and gives the feminine-style "-te" form. ordinal_word_ter gives the masculine "-ter" form
 * that the date reader uses for days.
 */
#include "textnorm/tn/de/Ordinal.hpp"

#include <array>
#include <limits>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::ordinal {

namespace {

constexpr std::array<std::string_view, 9> ORDINALS = {"",        "erste",   "zweite", "dritte", "vierte",
                                                      "fuenfte", "sechste", "siebte", "achte"};
constexpr std::array<std::string_view, 9> ORDINALS_TER = {
    "nullter", "erster", "zweiter", "dritter", "vierter", "fuenfter", "sechster", "siebter", "achter"};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    // The text must end in a dot with at least one character before it, so "." alone fails; the
    // digits before the dot must be nonzero and fit 32 bits.
    if (t.size() < 2 || t.back() != '.') return std::nullopt;
    std::uint32_t n = 0;
    if (!readUnsigned<std::uint32_t>(t.substr(0, t.size() - 1), n,
                                     std::numeric_limits<std::uint32_t>::max()) ||
        n == 0) {
        return std::nullopt;
    }
    if (n <= 8) return std::string(ORDINALS[n]);
    // From 9 to 19 the suffix is "te" ("neunte", "zwoelfte"); from 20 up it is "ste"
    // ("zwanzigste").
    return number_to_words(n) + (n <= 19 ? "te" : "ste");
}

std::string ordinal_word_ter(std::uint32_t n) {
    if (n <= 8) return std::string(ORDINALS_TER[n]);
    // Zero is "nullter"; 19 gives "neunzehnter", 21 gives "einundzwanzigster".
    return number_to_words(n) + (n <= 19 ? "ter" : "ster");
}

}  // namespace wordshaper::tn::de::ordinal
