#pragma once

// The Spanish currencies and amount words (Money.cpp) and its money tagger (tn/MoneyText.hpp).
#include "textnorm/tn/MoneyText.hpp"

namespace wordshaper::tn::es::money {

extern const MoneyLanguage LANGUAGE;
inline constexpr Tagger parse = moneyTagger<LANGUAGE>;

/// A final "uno" (the whole text, or after a space or an "i") shortened to "un".
std::string apocope_uno(std::string_view words);

}  // namespace wordshaper::tn::es::money
