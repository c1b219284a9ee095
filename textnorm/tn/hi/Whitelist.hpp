#pragma once

// The Hindi whitelist (Whitelist+Table.cpp) and its tagger.
#include "textnorm/tn/WhitelistText.hpp"

namespace wordshaper::tn::hi::whitelist {

const Whitelist& WHITELIST();
inline constexpr Tagger parse = whitelistTagger<WHITELIST>;

}  // namespace wordshaper::tn::hi::whitelist
