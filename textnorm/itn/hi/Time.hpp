#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace wordshaper::itn::hi::time {

/// The Hindi spoken-to-written rewriter of the class time: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// "मिनट".
bool is_minute_word(std::string_view word) noexcept;
/// "सेकंड", "सेकण्ड".
bool is_second_word(std::string_view word) noexcept;
/// The unit words of the measure rewriter that keep a number before them from reading as a time.
bool is_measure_unit(std::string_view word) noexcept;
/// From `start`, the run of number-like words (at most 15) and the keyword right after it: the
/// position after the keyword and the run's value; `start` and none when that does not hold.
std::pair<std::size_t, std::optional<std::int64_t>> find_number_then_keyword(
    const std::vector<std::string_view>& words, std::size_t start, bool (*is_keyword)(std::string_view));
/// n in at least two Devanagari digits.
std::string format_two_digit_devanagari(std::int64_t n);
/// Hours, ":", two-digit minutes and, when given, ":" and two-digit seconds, in Devanagari digits.
std::string format_time(std::int64_t hours, std::int64_t minutes, std::optional<std::int64_t> seconds);

}  // namespace wordshaper::itn::hi::time
