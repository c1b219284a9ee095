#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace wordshaper::itn::hi::money {

/// The Hindi spoken-to-written rewriter of the class money: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// A paise amount spoken from word `start` on (number words, then "पैसे" or "पैसा"): the count in at
/// least two Devanagari digits and the number of words read, the paise name included.
std::optional<std::pair<std::string, std::size_t>> try_parse_paise(const std::vector<std::string_view>& words,
                                                                   std::size_t start);

}  // namespace wordshaper::itn::hi::money
