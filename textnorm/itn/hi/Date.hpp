#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace wordshaper::itn::hi::date {

/// The Hindi spoken-to-written rewriter of the class date: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// The run of number words (at most 15) from `start`, read as one number: the index after the run
/// and its value; none when the word at `start` is no number word or the run does not read.
std::optional<std::pair<std::size_t, std::int64_t>> find_number_span(const std::vector<std::string_view>& words,
                                                                     std::size_t start);
/// An era after a year: "ईसा पूर्व" gives "ई.पू.", "ईसवी"/"ईस्वी" give "ई."; the index after it.
std::pair<std::size_t, std::optional<std::string_view>> find_era_suffix(const std::vector<std::string_view>& words,
                                                                        std::size_t index);
/// Whether the word is a month name.
bool is_month(std::string_view word) noexcept;

}  // namespace wordshaper::itn::hi::date
