#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wordshaper::itn::ja::cardinal {

/// Japanese kanji numerals: the seventeen numeral characters (〇 零 一..九 十 百 千 万 億 兆), the
/// number reader, the thousands formatter and the final numeral rewriter of the Japanese chain.

/// Whether the character is one of the seventeen numeral characters.
bool is_numeral(char32_t c) noexcept;
/// The value of a digit character (〇 零 一..九), else -1.
int digit_value(char32_t c) noexcept;

/// One group below 万 from a non-empty run of characters; none when it does not read.
std::optional<std::int64_t> parse_sub_man(std::span<const char32_t> characters) noexcept;
/// A whole string read as one number; none when empty, not all numerals, or not well formed.
std::optional<std::int64_t> kanji_to_number(std::string_view text) noexcept;
/// The value in digits with "," between groups of three.
std::string format_with_commas(std::int64_t value);

/// The Japanese spoken-to-written rewriter of the class cardinal: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string replace_kanji_numbers(std::string_view text);

/// The decimal digits of the run's value, or the run unchanged when it does not read.
std::string digits_or_run(std::string_view run);

}  // namespace wordshaper::itn::ja::cardinal
