#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaphone {

/// Rewrites English text for the VantryTTS front end so that it holds only words and ordinary
/// punctuation: plain punctuation for full-width and typographic forms, twenty abbreviations
/// spelled out, and money, fractions, decimals, percentages, ordinals, years and other numbers
/// written as words. Pure functions; the expressions are compiled once, on first use. Never fails.
namespace VantryTtsEnglishNormalizer {

/// `mapPunctuations`, then `expandAbbreviations`, then `normalizeNumbers`.
std::string normalize(std::string_view text);
/// Full-width and typographic punctuation to plain forms; "..." to one ellipsis character.
std::string mapPunctuations(std::string_view text);
/// "mr" to "mister" and the like, whole words only, in any case.
std::string expandAbbreviations(std::string_view text);
/// Thousands separators, pounds, dollars, fractions, decimals, percentages, ordinals, numbers.
std::string normalizeNumbers(std::string_view text);
/// English words of an integer ("one thousand, two hundred thirty-four").
std::string cardinalWords(int64_t n);
/// The ordinal words of a text that starts with a number ("21st" gives "twenty-first"); the text
/// unchanged when it does not.
std::string ordinalWords(std::string_view text);
/// The ordinal form of cardinal words: the last word after a space or hyphen becomes an ordinal.
std::string ordinalize(std::string_view words);

}  // namespace VantryTtsEnglishNormalizer

}  // namespace tessaphone
