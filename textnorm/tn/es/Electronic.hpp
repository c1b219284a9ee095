#pragma once

// The Spanish words of e-mail and web addresses and their tagger (tn/ElectronicText.hpp).
#include "textnorm/tn/ElectronicText.hpp"

namespace wordshaper::tn::es::electronic {

extern const ElectronicWords WORDS;
inline constexpr Tagger parse = electronicTagger<WORDS>;

}  // namespace wordshaper::tn::es::electronic
