#pragma once

// The Hindi currencies and amount words (Money.cpp) and its money tagger (tn/MoneyText.hpp).
#include "textnorm/tn/MoneyText.hpp"

namespace wordshaper::tn::hi::money {

extern const MoneyLanguage LANGUAGE;
inline constexpr Tagger parse = moneyTagger<LANGUAGE>;

}  // namespace wordshaper::tn::hi::money
