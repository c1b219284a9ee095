#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace wordshaper::itn::hi::measure {

/// The Hindi spoken-to-written rewriter of the class measure: the text with every spoken expression
/// of the class rewritten in written form and the rest unchanged. Pure; safe on any thread.
std::string process(std::string_view text);

/// A number and a unit from word `i` on: the written measure and the index after the unit.
std::optional<std::pair<std::string, std::size_t>> try_parse_measure(const std::vector<std::string_view>& words,
                                                                     std::size_t i);

}  // namespace wordshaper::itn::hi::measure
