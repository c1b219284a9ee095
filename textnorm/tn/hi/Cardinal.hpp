#pragma once

// The Hindi cardinal tagger: its number words (Numbers.hpp) and group separators.
#include "textnorm/tn/hi/Numbers.hpp"

namespace wordshaper::tn::hi::cardinal {

/// Dots and commas group the digits of a written integer.
inline constexpr std::string_view GROUP_SEPARATORS = ".,";
inline constexpr Tagger parse = cardinalTagger<NUMBER_WORDS, GROUP_SEPARATORS>;

}  // namespace wordshaper::tn::hi::cardinal
