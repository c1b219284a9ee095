/*
 * Holds the digit word tables of each language and small helpers the taggers call: spelling digits
 * from a table, trimming marks and separators, dropping commas, reading clock fields as 32-bit
 * values and lower-casing ASCII. None of the helpers keeps state between calls, so they can be
 * called in any order. The English electronic helpers at the end speak an IPv4 octet digit by
 * digit through EN_DIGITS.
 */
#include "textnorm/tn/Digits.hpp"

#include <algorithm>
#include <limits>

#include "textnorm/Text.hpp"

namespace wordshaper::tn {

// Each table is indexed by a digit's value (c - '0'), so it must list exactly the words for 0 to 9
// in that order.
const DigitWords EN_DIGITS = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
const DigitWords DE_DIGITS = {"null", "eins", "zwei", "drei", "vier", "fuenf", "sechs", "sieben", "acht", "neun"};
const DigitWords ES_DIGITS = {"cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve"};
const DigitWords FR_DIGITS = {"zero", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
const DigitWords HI_DIGITS = {"shunya", "ek", "do", "teen", "chaar", "paanch", "chhah", "saat", "aath", "nau"};
const DigitWords JA_DIGITS = {"zero", "ichi", "ni", "san", "yon", "go", "roku", "nana", "hachi", "kyuu"};
const DigitWords ZH_DIGITS = {"ling", "yi", "er", "san", "si", "wu", "liu", "qi", "ba", "jiu"};

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::vector<std::string_view> spellDigitsWith(const DigitWords& words, std::string_view text) {
    std::vector<std::string_view> out;
    for (char c : text) {
        // Characters other than digits are dropped, not spoken: "1,5" yields just the two words
        // for 1 and 5.
        if (isDigit(c)) out.push_back(words[static_cast<std::size_t>(c - '0')]);
    }
    return out;
}

// std::all_of over an empty range is true, so callers must reject the empty text themselves, as
// clock_parts does.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

std::string_view trim_trailing_marks(std::string_view text) {
    // Only the end is trimmed: "3.?!" becomes "3", while a mark inside the text stays.
    while (!text.empty() && (text.back() == '!' || text.back() == ',' || text.back() == '.' ||
                             text.back() == '?')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trim_leading_separators(std::string_view text) {
    while (!text.empty() && (text.front() == ',' || text.front() == ' ')) text.remove_prefix(1);
    return text;
}

std::string remove_thousands_separators(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ',') out.push_back(c);
    }
    return out;
}

std::vector<std::string_view> trim_parts(const std::vector<std::string_view>& parts) {
    std::vector<std::string_view> out;
    out.reserve(parts.size());
    for (std::string_view part : parts) out.push_back(trim(part));
    return out;
}

std::string_view house_number_part(std::string_view part) { return part == "oh" ? "zero" : part; }

std::optional<std::vector<std::uint32_t>> clock_parts(const std::vector<std::string_view>& parts) {
    std::vector<std::uint32_t> values;
    for (std::string_view raw : parts) {
        const std::string_view part = trim(raw);
        // One empty or non-digit part makes the whole list fail, not just that part.
        if (part.empty() || !all_digits(part)) return std::nullopt;
        // The value builds up in 64 bits and is checked after each digit, so it cannot overflow
        // before the check: "4294967296" fails at its last digit, while a zero-padded "0000000005"
        // still reads as 5.
        std::uint64_t value = 0;
        for (char c : part) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        }
        values.push_back(static_cast<std::uint32_t>(value));
    }
    return values;
}

std::string ascii_lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Adding 32 turns 'A'..'Z' into 'a'..'z'; UTF-8 sequence bytes are all 0x80 or above and
        // are left as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace wordshaper::tn

namespace wordshaper::tn::en::electronic {

std::string_view digit_word(char c) {
    // A non-digit gives the empty view, which octet_words still appends after its space.
    return c >= '0' && c <= '9' ? EN_DIGITS[static_cast<std::size_t>(c - '0')] : std::string_view();
}

std::string octet_words(std::string_view octet) {
    std::string out;
    for (std::size_t i = 0; i < octet.size(); ++i) {
        // A space goes before every character but the first, so "192" gives "one nine two" and an
        // empty octet gives an empty string.
        if (i > 0) out.push_back(' ');
        out.append(digit_word(octet[i]));
    }
    return out;
}

}  // namespace wordshaper::tn::en::electronic
