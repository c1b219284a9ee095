/*
 * Reads a US street address into spoken words. The text needs a leading house number read like a
 * year, then an optional compass word, then street words up to a street-type suffix. After that
 * may come a comma and a tail of state codes, five-digit ZIP codes and other words. The pieces are
 * collected in order and joined with single spaces, with each comma attached to the word before
 * it. Any other shape gives no result.
 */
#include "textnorm/tn/en/Address.hpp"

#include <limits>
#include <vector>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Date.hpp"
#include "textnorm/tn/en/Numbers.hpp"
#include "textnorm/tn/en/Ordinal.hpp"

namespace wordshaper::tn::en::address {

namespace {

std::string read_house_number(std::uint32_t number) {
    const std::string year = date::verbalize_year(number);
    std::vector<std::string_view> words = splitWhiteSpace(year);
    // The number is first read as a year, so 1234 becomes "twelve thirty four", and then each word
    // passes through house_number_part.
    for (auto& w : words) w = house_number_part(w);
    return joinWords(words);
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    // The last character must be a letter or digit, so a trailing period or comma rejects the
    // text.
    if (t.empty() || !(isAsciiAlpha(t.back()) || isAsciiDigit(t.back()))) return std::nullopt;
    if (!isAsciiDigit(t.front())) return std::nullopt;  // the house number comes first
    // Padding the commas makes each comma its own word, so "St," splits into "St" and ",".
    const std::string spaced = replaceAll(t, ",", " , ");
    const auto words = splitWhiteSpace(spaced);
    if (words.size() < 2) return std::nullopt;
    std::uint32_t number = 0;
    if (!readUnsigned<std::uint32_t>(words[0], number, std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    std::vector<std::string> out = {read_house_number(number)};
    std::size_t i = 1;
    if (const auto d = DIRECTIONAL().find(words[1]); d != DIRECTIONAL().end()) {
        out.emplace_back(d->second);
        i = 2;
    }
    // A house number and a compass word alone, as in "12 N", is not an address.
    if (i >= words.size()) return std::nullopt;
    bool typed = false;
    for (; i < words.size(); ++i) {
        // A comma before any street type rejects the text.
        if (words[i] == ",") return std::nullopt;
        if (const auto s = SUFFIX().find(ascii_lowercased(words[i])); s != SUFFIX().end()) {
            out.emplace_back(s->second);
            typed = true;
            ++i;
            break;
        }
        // Street words before the type are read as ordinals where possible and otherwise kept as
        // written.
        if (auto ordinal = ordinal::parse(words[i])) {
            out.push_back(std::move(*ordinal));
        } else {
            out.emplace_back(words[i]);
        }
    }
    if (!typed) return std::nullopt;
    if (i < words.size()) {
        // After the street type, only a comma may follow. The loop below starts at that comma, so
        // the comma is kept in the output.
        if (words[i] != ",") return std::nullopt;
        for (; i < words.size(); ++i) {
            const std::string_view w = words[i];
            if (const auto s = STATE().find(w); s != STATE().end()) {
                out.emplace_back(s->second);
            } else if (w.size() == 5 && all_digits(w)) {
                out.push_back(spell_digits_text(w));
            } else {
                out.emplace_back(w);
            }
        }
    }
    std::string result;
    for (const std::string& item : out) {
        // A comma attaches to the previous word with no space before it.
        if (item == ",") {
            result.push_back(',');
        } else {
            appendWord(result, item);
        }
    }
    return result;
}

}  // namespace wordshaper::tn::en::address
