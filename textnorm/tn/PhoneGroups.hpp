#pragma once

// The common reading of the seven telephone taggers: digit groups split at the separators
// " ", "(", ")", "-" and ".", each group spoken digit by digit, the groups joined by ", ", and a
// leading "+" spoken as the language's plus word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "textnorm/Text.hpp"
#include "textnorm/tn/Digits.hpp"

namespace wordshaper::tn {

inline bool isPhoneSeparator(char c) noexcept {
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.';
}

/// The digit groups of a text, in order; "+" and every other character are skipped without
/// closing a group, and runs of separators make no empty groups.
inline std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            current.push_back(c);
        } else if (isPhoneSeparator(c) && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

/// The common reading of a trimmed text, none when it is not a telephone number.
inline std::optional<std::string> readPhoneGroups(std::string_view t, const DigitWords& digits,
                                                  std::string_view plusWord) {
    if (t.empty()) return std::nullopt;
    std::size_t digitCount = 0;
    bool separator = false;
    for (char c : t) {
        if (c >= '0' && c <= '9') {
            ++digitCount;
        } else if (isPhoneSeparator(c)) {
            separator = true;
        } else if (c != '+') {
            return std::nullopt;
        }
    }
    if (digitCount < 7 || !separator) return std::nullopt;
    const bool plus = t[0] == '+';
    const auto groups = split_phone_groups(plus ? trim(t.substr(1)) : t);
    if (groups.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out.append(", ");
        if (i == 0 && plus) out.append(plusWord);
        bool firstDigit = true;
        for (std::string_view word : spellDigitsWith(digits, groups[i])) {
            if (!firstDigit) out.push_back(' ');
            out.append(word);
            firstDigit = false;
        }
    }
    return out;
}

}  // namespace wordshaper::tn
