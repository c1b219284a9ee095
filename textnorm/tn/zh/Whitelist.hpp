#pragma once

// The Chinese whitelist (Whitelist+Table.cpp) and its tagger.
#include "textnorm/tn/WhitelistText.hpp"

namespace wordshaper::tn::zh::whitelist {

const Whitelist& WHITELIST();
inline constexpr Tagger parse = whitelistTagger<WHITELIST>;

}  // namespace wordshaper::tn::zh::whitelist
