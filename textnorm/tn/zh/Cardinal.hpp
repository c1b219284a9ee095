#pragma once

// The Chinese cardinal tagger: its number words (Numbers.hpp) and group separators.
#include "textnorm/tn/zh/Numbers.hpp"

namespace wordshaper::tn::zh::cardinal {

/// Dots and commas group the digits of a written integer.
inline constexpr std::string_view GROUP_SEPARATORS = ".,";
inline constexpr Tagger parse = cardinalTagger<NUMBER_WORDS, GROUP_SEPARATORS>;

}  // namespace wordshaper::tn::zh::cardinal
