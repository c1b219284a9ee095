#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wordshaper::itn::ja::decimal {

/// The Japanese spoken-to-written rewriter of the class decimal: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// A decimal at the very start of the text (numerals, "点", digit characters): the written decimal
/// and the number of bytes it takes.
std::optional<std::pair<std::string, std::size_t>> parse_decimal_at(std::string_view text);

}  // namespace wordshaper::itn::ja::decimal
