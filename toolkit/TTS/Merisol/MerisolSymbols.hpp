#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

/// The Merisol models' symbol table: 178 scalars (pad "_", 16 punctuation marks, 52 Latin letters,
/// 109 IPA letters and marks), each one's id its position. The apostrophe stands twice (174 and 176)
/// and maps to 176.
namespace tessaphone::MerisolSymbols {

const std::vector<char32_t>& symbols();
const std::unordered_map<char32_t, int32_t>& scalarToID();
/// The ids of the text's scalars in order; unknown scalars dropped.
std::vector<int32_t> sequence(std::string_view phonemes);
/// 0, t1, 0, t2, ..., 0, tn, 0 (an empty input gives [0]).
std::vector<int32_t> intersperse(const std::vector<int32_t>& tokens);

}  // namespace tessaphone::MerisolSymbols
