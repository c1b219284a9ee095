#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// Cuts a long phoneme string into pieces that fit an acoustic model's input limit, preferring cuts
/// just after whitespace and punctuation.
namespace tessaphone::PhonemeChunker {

/// The characters a piece may end on besides whitespace: , . ; : ! ? … (U+2026) — (U+2014).
/// Built once, on first use.
const std::set<std::string, std::less<>>& defaultBoundaryPunctuation();

/// The pieces in order. Units are Unicode scalars when `countsUnicodeScalars`, else characters
/// (extended grapheme clusters). Every piece has at most `maxLength` units before it is trimmed of
/// whitespace, no piece is empty, and only whitespace is dropped between pieces. A `maxLength`
/// below 1 is taken as 1 (one unit per piece) rather than looping on a cut that never advances.
std::vector<std::string> chunk(std::string_view phonemes, int64_t maxLength,
                               const std::set<std::string, std::less<>>& boundaryPunctuation,
                               bool countsUnicodeScalars);

}  // namespace tessaphone::PhonemeChunker
