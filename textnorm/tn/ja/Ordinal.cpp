/*
 * Reads Japanese ordinals. Digits after the DAI prefix, or digits before an English "st", "nd",
 * "rd" or "th", become "dai" followed by the cardinal words.
 */
#include "textnorm/tn/ja/Ordinal.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/ja/Numbers.hpp"

namespace wordshaper::tn::ja::ordinal {

namespace {

constexpr std::string_view DAI = "\xE7\xAC\xAC";  // U+7B2C

std::optional<std::string> dai(std::string_view digits) {
    const auto value = read_digits_i64(digits);
    // Zero, negative values, unreadable digits and magnitudes at GROUPED_LIMIT or beyond give no
    // result.
    if (!value || *value < 1 || !in_reading_range(*value)) return std::nullopt;
    return "dai " + number_to_words(*value);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.size() > DAI.size() && t.substr(0, DAI.size()) == DAI) {
        // A prefix whose remainder does not read falls through to the suffix check.
        if (auto r = dai(t.substr(DAI.size()))) return r;
    }
    if (t.size() > 2 && (t.ends_with("st") || t.ends_with("nd") || t.ends_with("rd") || t.ends_with("th"))) {
        return dai(t.substr(0, t.size() - 2));
    }
    return std::nullopt;
}

}  // namespace wordshaper::tn::ja::ordinal
