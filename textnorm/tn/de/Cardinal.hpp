#pragma once

// The German cardinal tagger: its number words (Numbers.hpp) and group separators.
#include "textnorm/tn/de/Numbers.hpp"

namespace wordshaper::tn::de::cardinal {

/// Dots group the digits of a written integer ("1.234.567"); a comma starts a decimal.
inline constexpr std::string_view GROUP_SEPARATORS = ".";
inline constexpr Tagger parse = cardinalTagger<NUMBER_WORDS, GROUP_SEPARATORS>;

}  // namespace wordshaper::tn::de::cardinal
