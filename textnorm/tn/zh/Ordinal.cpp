/*
 * Reads ordinals as "di" plus the Chinese number, from either the DI prefix or an English suffix.
 */
#include "textnorm/tn/zh/Ordinal.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::ordinal {

namespace {

constexpr std::string_view DI = "\xE7\xAC\xAC";  // U+7B2C

std::optional<std::string> di(std::string_view digits) {
    const auto value = read_digits_i64(digits);
    if (!value || *value < 1) return std::nullopt;
    return "di " + number_to_words(*value);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.size() >= 3 && t.substr(0, DI.size()) == DI) return di(trim(t.substr(DI.size())));
    // Any of the four suffixes is accepted with any number, so "3th" reads like "3rd". "0th" fails
    // because di rejects values below 1.
    if (t.size() > 2 && (t.ends_with("st") || t.ends_with("nd") || t.ends_with("rd") || t.ends_with("th"))) {
        return di(t.substr(0, t.size() - 2));
    }
    return std::nullopt;
}

}  // namespace wordshaper::tn::zh::ordinal
