#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaphone::testing {

/// Writes small MeCab binary dictionaries (version 102) for tests: a lexicon with a real
/// double-array trie over the UTF-8 surfaces, "char.bin" and "matrix.bin".
struct MecabWord {
    std::string surface;
    uint16_t leftID = 0;
    uint16_t rightID = 0;
    int16_t cost = 0;
    std::string feature;  ///< "leading,pron,kana"
};

/// The lexicon image; tokens of one surface are consecutive in the order given.
std::string mecabLexiconBytes(const std::vector<MecabWord>& words, uint32_t leftSize, uint32_t rightSize);
/// The "char.bin" image: the names, then `info(codePoint)` for U+0000 to U+FFFE.
std::string mecabCharBytes(const std::vector<std::string>& names, const std::function<uint32_t(char32_t)>& info);
/// Packs a character-information word.
uint32_t mecabCharInfo(uint32_t categoryMask, uint32_t defaultCategory, uint32_t length, bool group, bool invoke);
/// The "matrix.bin" image; `cost(right, left)` of every pair.
std::string mecabMatrixBytes(uint16_t leftSize, uint16_t rightSize, const std::function<int16_t(int, int)>& cost);
void writeBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tessaphone::testing
