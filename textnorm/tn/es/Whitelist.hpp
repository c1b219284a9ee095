#pragma once

// The Spanish whitelist (Whitelist+Table.cpp) and its tagger.
#include "textnorm/tn/WhitelistText.hpp"

namespace wordshaper::tn::es::whitelist {

const Whitelist& WHITELIST();
inline constexpr Tagger parse = whitelistTagger<WHITELIST>;

}  // namespace wordshaper::tn::es::whitelist
