#pragma once

// E-mail and web addresses spelled out for the electronic taggers of German, Spanish, French,
// Hindi, Japanese and Chinese: one family of steps, the words of each language as data.

#include <optional>
#include <string>
#include <string_view>

#include "textnorm/tn/Digits.hpp"
#include "textnorm/tn/Tagger.hpp"

namespace wordshaper::tn {

struct ElectronicWords {
    std::string_view hyphen, slash, colon, underscore, tilde;
    /// Between the pieces of a dotted name: " punkt ".
    std::string_view dotJoiner;
    /// Between the local part and the domain of an e-mail address: " at ".
    std::string_view atJoiner;
    const DigitWords& digits;
};

/// One piece between dots, character by character: letters in lower case, digits by their word,
/// the five symbols by their names; every other character gives nothing.
std::string spell_electronic_with(std::string_view text, const ElectronicWords& words);
/// A dotted name, piece by piece, joined with the dot word (empty pieces included).
std::string spell_domain_with(std::string_view text, const ElectronicWords& words);
/// An e-mail address, or a web address beginning with "http://", "https://" or "www.". A text with
/// white space or a character outside ASCII is none: spelling would drop the words and letters.
std::optional<std::string> parse_electronic_with(std::string_view text, const ElectronicWords& words);

/// The electronic tagger of the language whose words are `Words`.
template <const ElectronicWords& Words>
inline constexpr Tagger electronicTagger = taggerWith<ElectronicWords, parse_electronic_with, Words>;

}  // namespace wordshaper::tn
