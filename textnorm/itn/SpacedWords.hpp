#pragma once

// Small text helpers shared by the German and French spoken-to-written taggers.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/CaseMapping.hpp"
#include "textnorm/Text.hpp"

namespace wordshaper::itn::spaced {

/// The span lower-cased (full mapping) and trimmed of White_Space.
inline std::string lowerTrim(std::string_view text) {
    return std::string(trim(platform::text::lowercased(text)));
}

/// The text in front of `suffix` when the text ends with it, trimmed; `ok` false otherwise.
inline bool stripSuffix(std::string_view text, std::string_view suffix, std::string_view& front) {
    if (!text.ends_with(suffix)) return false;
    front = trim(text.substr(0, text.size() - suffix.size()));
    return true;
}

/// The value with at least two digits, zero-padded ("5" -> "05").
inline std::string pad2(std::int64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

}  // namespace wordshaper::itn::spaced
