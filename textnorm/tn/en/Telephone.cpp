/*
 * Reads an English telephone-like text aloud. It first tries hyphen-joined parts that mix digit
 * groups with capital-letter words. It then falls back to the shared phone-group reader, which
 * gets English digit words and the prefix word "plus ". parse trims once and gives the same view
 * to both readers. The hyphen reader returns no result unless the whole text fits its pattern, so
 * the order only decides which reading wins when both would accept.
 */
#include "textnorm/tn/en/Telephone.hpp"

#include <algorithm>

#include "textnorm/tn/NumberText.hpp"
#include "textnorm/tn/PhoneGroups.hpp"
#include "textnorm/tn/Utf8.hpp"
#include "textnorm/tn/en/Numbers.hpp"

namespace wordshaper::tn::en::telephone {

namespace {

// Digit groups and capital-letter words joined by hyphens ("1-800-CALL-NOW").
std::optional<std::string> hyphenWords(std::string_view t) {
    // At least three parts, one of them digits, before anything is built.
    const std::size_t firstHyphen = t.find('-');
    // Fewer than two hyphens means fewer than three parts. No digit anywhere means no digit part.
    // Either way the split below is skipped.
    if (firstHyphen == std::string_view::npos || t.find('-', firstHyphen + 1) == std::string_view::npos ||
        std::none_of(t.begin(), t.end(), isAsciiDigit)) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dash = t.find('-', start);
        // Each hyphen closes a part, and the last part runs to the end. "1-800-CALL" gives "1",
        // "800" and "CALL". A doubled, leading or trailing hyphen yields an empty part, which is
        // refused below.
        parts.push_back(t.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    // A single lower-case letter anywhere refuses the whole text, so "1-800-Call-Now" is not read
    // here.
    for (char c : t) {
        if (isAsciiLower(c)) return std::nullopt;
    }
    bool anyDigits = false, anyLetters = false;
    for (std::string_view part : parts) {
        if (part.empty()) return std::nullopt;
        const bool digits = all_digits(part);
        bool letters = true;
        for (char c : part) letters = letters && isAsciiAlpha(c);
        // A part that mixes kinds, such as "800A", is refused.
        if (!digits && !letters) return std::nullopt;
        anyDigits = anyDigits || digits;
        anyLetters = anyLetters || letters;
    }
    // Both kinds are needed. "555-123-4567" has no letter part, so it goes on to the phone-group
    // reader.
    if (!anyDigits || !anyLetters) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool digits = all_digits(parts[i]);
        if (digits) {
            const auto v = read_digits_i64(parts[i]);
            if (!v) return std::nullopt;
            out.append(number_to_words(*v));
        } else {
            out.append(parts[i]);
        }
        // A digit part is followed by a comma and a letter part by a space. "1-800-CALL-NOW" gives
        // the words of 1, a comma, the words of 800, a comma, then "CALL NOW", with the letters
        // copied as written.
        if (i + 1 < parts.size()) out.append(digits ? ", " : " ");
    }
    return out;
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view t = trim(text);
    if (t.empty()) return std::nullopt;
    if (auto r = hyphenWords(t)) return r;
    return readPhoneGroups(t, EN_DIGITS, "plus ");
}

}  // namespace wordshaper::tn::en::telephone
