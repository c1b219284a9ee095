#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wordshaper::itn::de::cardinal {

/// The German spoken-to-written tagger of the class cardinal: the written form of the whole text when
/// the whole text is an expression of the class in spoken form, otherwise no result. Pure; safe on
/// any thread.
std::optional<std::string> parse(std::string_view text);

/// Lower-case German number words (compounds allowed: "dreihundertfünfundzwanzigtausend") to
/// their value; no result for no words, a word outside the number tables, a lone scale word, a
/// total of zero or a total past the 128-bit range. Reads no sign word.
std::optional<__int128> words_to_number(std::string_view text);

/// Whether every word of the text, lower-cased, may be read by `words_to_number`: each of its
/// hyphen-separated parts a number word, "und", "minus" or a compound cut wholly into number
/// morphemes. Reads the words one at a time and stops at the first that cannot, so a tagger
/// refuses a long span that is no number after its first words.
bool all_words_may_be_number(std::string_view text);

/// The text with its compound number words cut into their parts, all words separated by single
/// spaces ("einundzwanzig" -> "ein und zwanzig"); a word that cannot be cut wholly stays whole.
std::string decompose_compound(std::string_view text);
/// The same as `decompose_compound`.
std::string decompose_compound_public(std::string_view text);

}  // namespace wordshaper::itn::de::cardinal
