#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace wordshaper::itn::hi::fraction {

/// The Hindi spoken-to-written rewriter of the class fraction: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// numerator "बटा" denominator from word `start` on ("बटा" within 12 words): the written fraction
/// and the number of words it takes.
std::optional<std::pair<std::string, std::size_t>> try_parse_bata_fraction(
    const std::vector<std::string_view>& words, std::size_t start);
/// Whether the run of number-like words from `start` (at most 15 words) holds a scale word.
bool has_scale_word(const std::vector<std::string_view>& words, std::size_t start);
/// The clock and duration words before which a modifier is no fraction.
bool is_non_fraction_context(std::string_view word) noexcept;

}  // namespace wordshaper::itn::hi::fraction
