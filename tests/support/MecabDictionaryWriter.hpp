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


/// The designed Japanese asset folder: words of 東京の学校へ行った, 時 (two equally cheap readings),
/// さん, から, ご, らーめん, ほん and ばこ; unknown-word entries for DEFAULT, ALPHA, HIRAGANA, KANJI, KATAKANA
/// and SYMBOL; "char.bin" with the standard category order (3 symbol, 5 alpha, 6 hiragana, 7 katakana); a 4 x 4
/// matrix of cost right * 10 + left; "ja_words.txt" listing ほんばこ, 東京の and らーめん.
const std::vector<MecabWord>& japaneseToneWords();
void writeJapaneseToneAssets(const std::filesystem::path& dir, uint32_t sysContexts = 4, uint32_t unkContexts = 4);

}  // namespace tessaphone::testing
