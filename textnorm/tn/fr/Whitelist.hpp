#pragma once

// The French whitelist (Whitelist+Table.cpp) and its tagger.
#include "textnorm/tn/WhitelistText.hpp"

namespace wordshaper::tn::fr::whitelist {

const Whitelist& WHITELIST();
inline constexpr Tagger parse = whitelistTagger<WHITELIST>;

}  // namespace wordshaper::tn::fr::whitelist
