#pragma once

// The Japanese whitelist (Whitelist+Table.cpp) and its tagger.
#include "textnorm/tn/WhitelistText.hpp"

namespace wordshaper::tn::ja::whitelist {

const Whitelist& WHITELIST();
inline constexpr Tagger parse = whitelistTagger<WHITELIST>;

}  // namespace wordshaper::tn::ja::whitelist
