#pragma once

// The Hindi words of e-mail and web addresses and their tagger (tn/ElectronicText.hpp).
#include "textnorm/tn/ElectronicText.hpp"

namespace wordshaper::tn::hi::electronic {

extern const ElectronicWords WORDS;
inline constexpr Tagger parse = electronicTagger<WORDS>;

}  // namespace wordshaper::tn::hi::electronic
