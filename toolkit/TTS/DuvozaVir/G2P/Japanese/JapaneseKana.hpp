#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaphone {

/// Kana readings to the phoneme notation of the Japanese voices (palatalised consonants, ɯ, ː
/// for a long vowel, ʔ for っ, ん assimilated to what follows). Pure functions of built-in tables.
namespace JapaneseCutlet {

struct Word {
    std::string surface;
    std::string hira;
    int64_t charType = 0;
};

/// Kana (one character or a digraph) to phonemes: 189 entries.
const std::unordered_map<std::string, std::string>& kanaTable();
/// ァ..ヶ to ぁ..ゖ; everything else unchanged.
std::string katakanaToHiragana(std::string_view text);
/// The voiced form of a kana, when it has one.
std::optional<std::string> addDakuten(std::string_view character);
/// The phonemes of one kana given its neighbours within the word (empty for none).
std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next);
/// ASCII surfaces unchanged; symbols (category 3) by the table; readable words (category 6) kana by
/// kana; anything else empty.
std::string romajiWord(const Word& word);

}  // namespace JapaneseCutlet

}  // namespace tessaphone
