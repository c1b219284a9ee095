#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace wordshaper::itn::hi::telephone {

/// The Hindi spoken-to-written rewriter of the class telephone: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// The Devanagari digit of a lower-case English digit word ("zero" .. "nine").
std::optional<std::string> english_digit_to_devanagari(std::string_view word);
/// The Devanagari digit words from `start` on, joined, and how many words they are; none when
/// they give fewer than four digits.
std::optional<std::pair<std::string, std::size_t>> try_concat_devanagari_digits(
    const std::vector<std::string_view>& words, std::size_t start);

}  // namespace wordshaper::itn::hi::telephone
