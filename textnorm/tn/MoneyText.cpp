/*
 * Reads money written with a currency sign before or after an amount. parse_money tries the
 * language's suffix signs first; parse_money_prefix then handles prefix signs, a scale word ending
 * the amount, and plain amounts. Plain amounts go through parse_amount, which either hands the
 * text to the language's own reading or splits it with read_amount into a major and a minor value
 * for the language's format_currency. counted_unit and combine_units are helpers for building such
 * a phrase. Each step returns nothing when the text does not read, and the language's tables
 * decide the signs, separators and words.
 */
#include "textnorm/tn/MoneyText.hpp"

#include "textnorm/Text.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"

namespace wordshaper::tn {

namespace {

std::string_view trimEnd(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return t;
    // The start of text is kept and the cut falls after the trimmed end, so only trailing space
    // goes: "  12 " becomes "  12".
    return text.substr(0, static_cast<std::size_t>(t.data() - text.data()) + t.size());
}

bool speaks(const MoneyLanguage& language, std::int64_t value) {
    // A language with no in_range speaks every value.
    return language.in_range == nullptr || language.in_range(value);
}

// The scaled reading: "<number> <point> <digits> <word> [link] <currency>".
std::optional<std::string> scaledReading(std::string_view number, std::string_view word,
                                         const CurrencyInfo& currency, const MoneyLanguage& language) {
    std::size_t split = std::string_view::npos;
    // The first separator of the language's list found in the number wins, as in the measure
    // reading.
    for (char sep : language.separators) {
        split = number.find(sep);
        if (split != std::string_view::npos) break;
    }
    std::string out;
    if (split != std::string_view::npos) {
        const auto integer = read_digits_i64(number.substr(0, split));
        if (!integer || !speaks(language, *integer)) return std::nullopt;
        out = language.number_to_words(*integer);
        appendWord(out, language.point_word);
        const std::string digits = language.spell_digits(number.substr(split + 1));
        if (!digits.empty()) appendWord(out, digits);
    } else {
        const auto value = read_kept_digits_i64(number);
        if (!value || !speaks(language, *value)) return std::nullopt;
        out = language.number_to_words(*value);
    }
    appendWord(out, word);
    // The link word, when the language has one, stands between the scale word and the currency;
    // the currency always takes its `other` name, even after "1".
    if (!language.scale_link.empty()) appendWord(out, language.scale_link);
    appendWord(out, currency.other);
    return out;
}

}  // namespace

std::size_t amount_separator(std::string_view text, std::string_view separators) {
    // Decides whether the last separator is a decimal mark or a group mark. "1,234,567": ','
    // occurs twice, so npos. "1.234,5": ',' occurs once and '.' stands before it, so the split is
    // at ','. "12,50" splits at ','.
    const std::size_t last = text.find_last_of(separators);
    if (last == std::string_view::npos) return last;
    const char sep = text[last];
    if (text.find(sep) != last) return std::string_view::npos;  // written more than once: groups
    const bool both = text.find_first_of(separators) != last;   // the other kind stands before it
    if (!both) {
        const std::string_view after = text.substr(last + 1);
        // A lone separator followed by exactly three digits is taken as a thousands group: "12.50"
        // splits, "12.500" does not.
        if (after.size() == 3 && all_digits(after)) return std::string_view::npos;
    }
    return last;
}

std::optional<AmountValue> read_amount(std::string_view text, std::string_view separators) {
    if (text.empty()) return std::nullopt;
    AmountValue out;
    const std::size_t split = amount_separator(text, separators);
    if (split == std::string_view::npos) {
        const auto major = read_kept_digits_i64(text);
        if (!major) return std::nullopt;
        out.major = *major;
        return out;
    }
    const std::string_view integer = text.substr(0, split);
    bool anyDigit = false;
    // An integer part without digits, as in ",50", leaves major as it is instead of failing.
    for (char c : integer)
        anyDigit = anyDigit || isAsciiDigit(c);
    if (anyDigit) {
        const auto major = read_kept_digits_i64(integer);
        if (!major) return std::nullopt;
        out.major = *major;
    }
    const std::string_view fraction = trim(text.substr(split + 1));
    // One fraction digit counts tenths, so "5,5" gives minor 50. With two or more, only the first
    // two characters are read: "1.234,567" gives minor 56 and the 7 is ignored. An empty fraction,
    // as in "12,", leaves minor as it is.
    if (fraction.size() == 1) {
        if (!isAsciiDigit(fraction[0])) return std::nullopt;
        out.minor = 10 * (fraction[0] - '0');
    } else if (fraction.size() >= 2) {
        const char a = fraction[0], b = fraction[1];
        if (!isAsciiDigit(b)) return std::nullopt;
        if (isAsciiDigit(a)) {
            out.minor = 10 * (a - '0') + (b - '0');
        } else if (a == '+') {
            out.minor = b - '0';
        } else if (a == '-') {
            out.minor = -(b - '0');
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> parse_amount(std::string_view text, const CurrencyInfo& currency,
                                        const MoneyLanguage& language) {
    // A language's own amount_reading replaces the whole generic path, range check included.
    if (language.amount_reading != nullptr) return language.amount_reading(text, currency);
    const auto amount = read_amount(text, language.separators);
    if (!amount || !speaks(language, amount->major)) return std::nullopt;
    return language.format_currency(amount->major, amount->minor, currency);
}

std::string counted_unit(const std::string& count_words, std::int64_t count, std::string_view one,
                         std::string_view other) {
    // Only a count of exactly 1 takes `one`; 0 and -1 take `other`.
    return count_words + " " + std::string(count == 1 ? one : other);
}

std::string combine_units(std::int64_t major, std::int64_t minor, const std::string& major_part,
                          const std::string& minor_part, std::string_view zero_word,
                          const CurrencyInfo& currency, std::string_view join) {
    // When both are zero the zero word comes before the currency's `other` name; otherwise a zero
    // part is dropped, so major 0 with minor 50 gives only minor_part.
    if (major == 0 && minor == 0) return std::string(zero_word) + " " + std::string(currency.other);
    if (major == 0) return minor_part;
    if (minor == 0) return major_part;
    std::string out = major_part;
    if (!join.empty()) appendWord(out, join);
    appendWord(out, minor_part);
    return out;
}

std::optional<std::string> parse_money_prefix(std::string_view t, const MoneyLanguage& language) {
    const CurrencySign* found = nullptr;
    for (const CurrencySign& s : language.prefixes) {
        // Prefix signs are matched in list order and the first match wins, so a longer sign that
        // begins with a shorter one must come earlier in the list.
        if (t.starts_with(s.sign)) {
            found = &s;
            break;
        }
    }
    if (found == nullptr) return std::nullopt;
    std::string_view rest = t.substr(found->sign.size());
    // With skip_dot, a single '.' right after the sign is dropped before the amount is read.
    if (found->skip_dot && !rest.empty() && rest[0] == '.') rest.remove_prefix(1);
    rest = trim(rest);
    if (rest.empty()) return std::nullopt;
    for (std::string_view word : language.scale_words) {
        // A scale word whose number is empty or holds other characters does not stop the search;
        // when no scale word fits, the text is read as a plain amount.
        if (!rest.ends_with(word)) continue;
        const std::string_view number = trimEnd(rest.substr(0, rest.size() - word.size()));
        if (!number.empty() && only_amount_characters(number)) {
            return scaledReading(number, word, *found->currency, language);
        }
    }
    if (!only_amount_characters(rest)) return std::nullopt;
    return parse_amount(rest, *found->currency, language);
}

std::optional<std::string> parse_money(std::string_view text, const MoneyLanguage& language) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // Texts shorter than three bytes skip the suffix signs and go straight to the prefix signs.
    if (t.size() >= 3) {
        for (const CurrencySign& s : language.suffixes) {
            if (!t.ends_with(s.sign)) continue;
            // Only amount characters before the sign: words in front belong to other tokens.
            const std::string_view amount = trim(t.substr(0, t.size() - s.sign.size()));
            // Only the first suffix sign the text ends with is tried: whether it reads or not, the
            // loop ends and the prefix signs are tried next.
            if (!only_amount_characters(amount)) break;
            if (auto r = parse_amount(amount, *s.currency, language)) return r;
            break;
        }
    }
    return parse_money_prefix(t, language);
}

}  // namespace wordshaper::tn
