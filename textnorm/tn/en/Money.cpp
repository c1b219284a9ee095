/*
 * Turns a trimmed span such as "$5", "US$1.50", "$2.5 billion" or "$20 / hr" into spoken English,
 * or gives no result. parse splits off a rate after a slash and recurses on the amount before it.
 * readAmount finds the currency sign, then reads a scaled amount, a decimal with three or more
 * significant places, or whole and minor units. amount_words gives the count of whole units,
 * putting "and" before a last group below one hundred.
 */
#include "textnorm/tn/en/Money.hpp"

#include <array>

#include "textnorm/SentenceIndex.hpp"
#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::money {

namespace {

// A sign and the spoken names of one and of many major and minor units.
struct Currency {
    std::string_view symbol, majorOne, majorMany, minorOne, minorMany;
};
// "US$" before "$".
constexpr std::array<Currency, 6> CURRENCIES = {{
    {"US$", "us dollar", "us dollars", "cent", "cents"},
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
    {"\xC2\xA5", "yen", "yen", "sen", "sen"},
    {"\xE2\x82\xA9", "won", "won", "jeon", "jeon"},
}};

// Rate abbreviations allowed after a slash, with the word spoken after "per"; matched exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> RATES = {{
    {"d", "day"}, {"hr", "hour"}, {"wk", "week"}, {"min", "minute"},
    {"mo", "month"}, {"yr", "year"}, {"sec", "second"}}};

// Checked in this order with ends_with; the first scale word ending the amount with amount
// characters before it is taken.
constexpr std::array<std::string_view, 4> SCALE_WORDS = {"trillion", "billion", "million", "thousand"};

// A one-letter scale at the end of the amount, as in "$5m"; empty for any other character.
std::string_view scaleOfLetter(char c) {
    switch (c) {
        case 'b': case 'B': return "billion";
        case 'm': case 'M': return "million";
        case 'k': case 'K': return "thousand";
        case 't': case 'T': return "trillion";
        default: return {};
    }
}

// True when every character is a digit, comma or dot, in any number and order; empty text also
// passes.
bool amountChars(std::string_view s) {
    for (char c : s) {
        if (!isAsciiDigit(c) && c != ',' && c != '.') return false;
    }
    return true;
}

// Reads "<sign><amount>", taking the first CURRENCIES entry that starts t, so "US$" is tried
// before "$".
std::optional<std::string> readAmount(std::string_view t) {
    const Currency* currency = nullptr;
    for (const Currency& c : CURRENCIES) {
        if (t.starts_with(c.symbol)) {
            currency = &c;
            break;
        }
    }
    if (currency == nullptr) return std::nullopt;
    const std::string_view amount = trim(t.substr(currency->symbol.size()));
    if (amount.empty()) return std::nullopt;

    // Scale word or letter.
    std::string_view number, scale;
    for (std::string_view word : SCALE_WORDS) {
        if (!amount.ends_with(word)) continue;
        const std::string_view before = trim(amount.substr(0, amount.size() - word.size()));
        if (!before.empty() && amountChars(before)) {
            number = before;
            scale = word;
            break;
        }
    }
    // The letter is tried only when no scale word matched: "$5 million" uses the word and "$5m"
    // the letter, and both give "five million dollars".
    if (scale.empty() && !scaleOfLetter(amount.back()).empty()) {
        const std::string_view before = trim(amount.substr(0, amount.size() - 1));
        if (!before.empty() && amountChars(before)) {
            number = before;
            scale = scaleOfLetter(amount.back());
        }
    }
    // A scaled amount is read without "and" and always with the plural major name: "$2.5 billion"
    // gives "two point five billion dollars".
    if (!scale.empty()) {
        const std::size_t dot = number.find('.');
        if (dot == std::string_view::npos) {
            const auto n = read_digits_i64(remove_thousands_separators(number));
            if (!n) return std::nullopt;
            return number_to_words(*n) + " " + std::string(scale) + " " + std::string(currency->majorMany);
        }
        const auto n = read_digits_i64(number.substr(0, dot));
        if (!n) return std::nullopt;
        return number_to_words(*n) + " point " + spell_digits_text(number.substr(dot + 1)) + " " +
               std::string(scale) + " " + std::string(currency->majorMany);
    }

    if (!amountChars(amount)) return std::nullopt;
    const std::size_t dot = amount.find('.');
    if (dot == std::string_view::npos) {
        const auto n = read_digits_i64(remove_thousands_separators(amount));
        if (!n) return std::nullopt;
        return amount_words(*n) + " " + std::string(*n == 1 ? currency->majorOne : currency->majorMany);
    }
    // An unscaled decimal first has its trailing decimal zeros dropped to count the significant
    // places.
    const std::string whole = remove_thousands_separators(amount.substr(0, dot));
    const std::string_view decimals = amount.substr(dot + 1);
    std::string_view significant = decimals;
    while (!significant.empty() && significant.back() == '0') significant.remove_suffix(1);
    // Three or more significant places give a point reading of every decimal, trailing zeros
    // included: "$1.2345" gives "one point two three four five dollars". With no whole part the
    // reading starts at "point".
    if (significant.size() >= 3) {
        const std::string digits = spell_digits_text(decimals);
        if (whole.empty()) return "point " + digits + " " + std::string(currency->majorMany);
        const auto w = read_digits_i64(whole);
        if (!w) return std::nullopt;
        return amount_words(*w) + " point " + digits + " " + std::string(currency->majorMany);
    }
    std::int64_t w = 0;
    if (!whole.empty()) {
        const auto v = read_digits_i64(whole);
        if (!v) return std::nullopt;
        w = *v;
    }
    std::int64_t cents = 0;
    // One significant place counts tens of minor units, so "$1.5" and "$1.50" both give 50. Two
    // places are read as they stand, so "$1.05" gives 5. No significant place means zero.
    if (significant.size() == 1) {
        // A comma or dot in that place refuses the amount.
        if (!isAsciiDigit(significant[0])) return std::nullopt;
        cents = 10 * (significant[0] - '0');
    } else if (significant.size() == 2) {
        const auto v = read_digits_i64(significant);
        if (!v) return std::nullopt;
        cents = *v;
    }
    // "$0.00" and "$.0" both give "zero dollars".
    if (w == 0 && cents == 0) return "zero " + std::string(currency->majorMany);
    const std::string wholeWords = w == 1 ? "one " + std::string(currency->majorOne)
                                          : amount_words(w) + " " + std::string(currency->majorMany);
    const std::string centWords = cents == 1 ? "one " + std::string(currency->minorOne)
                                             : amount_words(cents) + " " + std::string(currency->minorMany);
    // "$1.00" gives the whole part alone ("one dollar"), "$0.25" only the minor part, and "$2.01"
    // both ("two dollars one cent").
    if (cents == 0) return wholeWords;
    if (w == 0) return centWords;
    return wholeWords + " " + centWords;
}

}  // namespace

// Values of zero or below go to number_to_words, and values below 1000 to the reading with "and".
// Larger values split off the last three digits: 1005 gives the words of 1000, then "and five".
// 1250 gives the words of 1000 followed by the "and" reading of 250, and 2000 gives the words of
// 2000 alone.
std::string amount_words(std::int64_t n) {
    if (n <= 0) return number_to_words(n);
    if (n < 1000) return *number_to_words_and(static_cast<u128>(n));
    const std::int64_t r = n % 1000;
    std::string words = number_to_words(n - r);
    if (r == 0) return words;
    if (r >= 100) return words + " " + *number_to_words_and(static_cast<u128>(r));
    return words + " and " + number_to_words(r);
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    // Every reading is at most five words: a currency sign, an amount and its scale, a slash and
    // a rate ("$ 5 million / hr").
    if (SentenceIndex::spanHasMoreWordsThan(t, 5)) return std::nullopt;
    // Only the first slash is looked at, and only a rate matching RATES makes a reading: "$20 /
    // hr" gives the reading of "$20" and "per hour". An unknown rate, or an amount before the
    // slash that fails, falls through to readAmount on the whole text.
    if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
        const std::string_view unit = trim(t.substr(slash + 1));
        for (const auto& [written, spoken] : RATES) {
            if (unit != written) continue;
            if (auto before = parse(t.substr(0, slash))) {
                return *before + " per " + std::string(spoken);
            }
            break;
        }
    }
    return readAmount(t);
}

}  // namespace wordshaper::tn::en::money
