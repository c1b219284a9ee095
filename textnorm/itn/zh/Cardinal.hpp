#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wordshaper::itn::zh::cardinal {

/// Chinese numerals: the 35 numeral characters (25 digits in their common, formal and traditional
/// forms, 十 百 千 and 万 亿 in both forms), the readers, the writers and the final numeral
/// rewriter of the Chinese chain.

/// The value of a digit character, else -1.
int digit_value(char32_t c) noexcept;
/// One of the 25 digit characters.
bool is_digit(char32_t c) noexcept;
/// One of the 35 numeral characters.
bool is_numeral(char32_t c) noexcept;
/// 十 拾 百 佰 千 仟 万 萬 亿 億.
bool is_unit(char32_t c) noexcept;

/// A numeral below 10 000; none when it does not read.
std::optional<std::int64_t> parse_sub_wan(std::span<const char32_t> characters) noexcept;
/// A whole text read as one numeral (up to 9 999 9999 9999 9999); none when it does not read.
std::optional<std::int64_t> zh_to_number(std::string_view text) noexcept;
/// The value in digits with "," between groups of three.
std::string format_with_commas(std::int64_t value);
/// A numeral's written form: grouped digits, or the digits of the part before a final 万 or 亿
/// followed by that character as written ("3万").
std::optional<std::string> format_zh_cardinal(std::string_view text);
/// The numeral after "第" in plain digits (a final 万 or 亿 kept as written).
std::optional<std::string> format_zh_ordinal(std::string_view text);
/// `zh_to_number` in plain digits.
std::optional<std::string> format_zh_money(std::string_view text);

/// The Chinese spoken-to-written rewriter of the class cardinal: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string replace_zh_numbers(std::string_view text);

}  // namespace wordshaper::itn::zh::cardinal
