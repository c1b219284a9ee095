#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Regex.hpp"

/// Written English made speakable before phonemization.
///
/// `normalizeForFrontend` first spells roman-numeral list enumerators ("(iv)", "ii.") as words,
/// then runs the text through the text-normalisation library's English grammars; only when the
/// library returns nothing or the text unchanged does a chain of seven rewrites spell clock
/// times, decades, decimals, ordinals, digit strings with leading zeros, years and cardinal
/// numbers with the say-as interpreter's words. A rewrite whose words would still hold a digit
/// leaves its match as written. Text after a NUL is normalised too, piece by piece.
namespace tessaphone::EnglishTextNormalizer {

std::string normalizeForFrontend(std::string_view text);

// The steps, exposed for tests.

/// The text with each match of `regex` replaced by what `transform` returns for its capture
/// groups (group 0 the whole match; a group that did not take part is empty); a match for which
/// it returns nothing stays. Built in one forward pass over the matches.
std::string apply(const platform::text::Regex& regex, std::string_view text,
                  const std::function<std::optional<std::string>(const std::vector<std::string_view>&)>& transform);

/// The roman numerals of enumerators in the text that read as 1 to 39.
std::vector<std::string> romanEnumeratorMatches(std::string_view text);
/// Lower case and either "i" or two characters or more of which one is not "x".
bool isSelfEvidentEnumerator(std::string_view numeral);
/// Whether any character of the text has a Unicode numeric type.
bool containsDigit(std::string_view text);
/// Enumerators spelled as cardinal words; all of them when `force`, else only self-evident ones.
std::string spellRomanEnumerators(std::string_view text, bool force);
/// The seven number rewrites, in order.
std::string spellNumericForms(std::string_view text);
/// The words with their last word pluralized ("y" to "ies", else "s").
std::string pluralizeLastWord(std::string_view words);

}  // namespace tessaphone::EnglishTextNormalizer
