/*
 * Reads money amounts in Chinese. parse first tries the currency signs in PREFIXES through the
 * shared prefix parser, which gets amountWords in CHINESE. It then tries a bare amount followed by
 * YUAN_SIGN. The yuan, whose CurrencyInfo has minor units, is read as yuan, jiao and fen; the
 * other currencies are read as a decimal with "dian".
 */
#include "textnorm/tn/zh/Money.hpp"

#include <array>

#include "textnorm/Text.hpp"
#include "textnorm/tn/MoneyText.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::money {

namespace {

constexpr CurrencyInfo YUAN = {"yuan", "yuan", "jiao", "fen"};
// An empty minor_one, as in these three currencies, makes amountWords use the decimal reading
// instead of yuanReading.
constexpr CurrencyInfo DOLLAR = {"meiyuan", "meiyuan", "", ""};
constexpr CurrencyInfo EURO = {"ouyuan", "ouyuan", "", ""};
constexpr CurrencyInfo POUND = {"yingbang", "yingbang", "", ""};
constexpr std::string_view YUAN_SIGN = "\xE5\x85\x83";  // U+5143
constexpr std::array<CurrencySign, 4> PREFIXES = {
    {{"\xC2\xA5", &YUAN}, {"$", &DOLLAR}, {"\xE2\x82\xAC", &EURO}, {"\xC2\xA3", &POUND}}};
constexpr std::array<std::string_view, 2> SCALE_WORDS = {"yi", "wan"};

// Only the first two fraction digits count, as jiao and fen; a third is ignored, and a non-digit
// fails. Zero parts are left out: major 12 with "05" gives the words of 12, "yuan", the words of
// 5, "fen". Major 0 with "00" gives "ling yuan".
std::optional<std::string> yuanReading(std::int64_t major, std::string_view fraction) {
    int tenths = 0, hundredths = 0;
    if (!fraction.empty()) {
        if (!isAsciiDigit(fraction[0])) return std::nullopt;
        tenths = fraction[0] - '0';
        if (fraction.size() >= 2) {
            if (!isAsciiDigit(fraction[1])) return std::nullopt;
            hundredths = fraction[1] - '0';
        }
    }
    std::string out;
    if (major >= 1) out = number_to_words(major) + " yuan";
    if (tenths != 0) appendWord(out, number_to_words(tenths) + " jiao");
    if (hundredths != 0) appendWord(out, number_to_words(hundredths) + " fen");
    return out.empty() ? std::string("ling yuan") : out;
}

// An amount in a currency: the yuan by its units, the others by their digits.
std::optional<std::string> amountWords(std::string_view text, const CurrencyInfo& currency) {
    if (text.empty()) return std::nullopt;
    const std::size_t split = amount_separator(text, ".");
    const std::string name(currency.one);
    // Without a separator the whole text is an integer: "25" in dollars reads the words of 25,
    // then "meiyuan".
    if (split == std::string_view::npos) {
        const auto value = read_kept_digits_i64(text);
        if (!value) return std::nullopt;
        return number_to_words(*value) + " " + name;
    }
    std::int64_t major = 0;
    const std::string_view integer = text.substr(0, split);
    if (integer.find_first_of("0123456789") != std::string_view::npos) {
        const auto value = read_kept_digits_i64(integer);
        if (!value) return std::nullopt;
        major = *value;
    }
    const std::string_view fraction = trim(text.substr(split + 1));
    if (!currency.minor_one.empty()) return yuanReading(major, fraction);
    std::int64_t h = 0;
    // One fraction digit counts as tenths: "3.5" sets h to 50, which is spelled "5 0" below. "0.0"
    // short-cuts to "ling" and the name.
    if (fraction.size() == 1) {
        if (major == 0 && fraction[0] == '0') return "ling " + name;
        if (!isAsciiDigit(fraction[0])) return std::nullopt;
        h = 10 * (fraction[0] - '0');
    } else if (fraction.size() >= 2) {
        // Two or more digits go through read_amount as "." plus the first two, so later digits are
        // dropped.
        const auto minor = read_amount(std::string(".") + std::string(fraction.substr(0, 2)), ".");
        if (!minor) return std::nullopt;
        h = minor->minor;
    }
    if (h == 0) return number_to_words(major) + " " + name;
    const std::uint64_t m = magnitude(h);
    // The two digits of m are built by hand, so 5 becomes "05" and its leading zero is spelled.
    const std::string padded = {static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
    return number_to_words(major) + " dian " + spell_digits_text(padded) + " " + name;
}

// Prefixes, scale words, separators, point word, number reader, digit speller, amount reading.
const MoneyLanguage CHINESE = {{},      PREFIXES, SCALE_WORDS,     ".",
                               "dian",  "",       number_to_words, spell_digits_text,
                               nullptr, nullptr,  amountWords};

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    if (auto r = parse_money_prefix(t, CHINESE)) return r;
    // A suffix amount must end with the bytes of YUAN_SIGN. What comes before may hold only digits
    // and dots, so inner spaces or signs fail.
    if (t.size() < 3 || t.substr(t.size() - YUAN_SIGN.size()) != YUAN_SIGN) return std::nullopt;
    const std::string_view amount = trim(t.substr(0, t.size() - YUAN_SIGN.size()));
    if (amount.empty() || amount.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    return amountWords(amount, YUAN);
}

}  // namespace wordshaper::tn::zh::money
