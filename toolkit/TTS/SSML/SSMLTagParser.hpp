#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/Regex.hpp"
#include "toolkit/TTS/SSML/SSMLTypes.hpp"

/// Finds the SSML elements phoneme, sub and say-as in text.
///
/// An element is what these case-insensitive ICU patterns match (group 1 the attribute text,
/// group 2 the element's text):
///     <phoneme\s+([^>]+)>([^<]*)</phoneme>
///     <sub\s+([^>]+)>([^<]*)</sub>
///     <say-as\s+([^>]+)>([^<]*)</say-as>
/// On a backtracking engine those patterns cost time quadratic in the text when a tag never
/// closes (every start, and every split of a long whitespace run between `\s+` and `[^>]+`,
/// rescans to the end), so the elements are found by a linear scanner that yields exactly the
/// patterns' matches: leftmost, non-overlapping, the same group texts. The patterns themselves
/// are kept (`elementPattern`) as the scanner's reference in tests. Attribute values are looked
/// up with ICU patterns inside one tag's attribute text only, written so that long whitespace
/// runs cannot exhaust ICU's backtrack stack (see attributePattern in the .cpp).
namespace tessaphone::SSMLTagParser {

enum class Element { phoneme, sub, sayAs };

/// Every recognised element, ordered by start position, last element first. Markup that fits no
/// pattern, or lacks the element's required attribute (ph, alias, interpret-as), is not listed.
std::vector<SSMLParsedTag> parse(std::string_view text);

/// One element match of the scanner: byte ranges of the whole element, its attribute text and
/// its own text.
struct ElementMatch {
    platform::text::Regex::Range range;
    platform::text::Regex::Range attributes;
    platform::text::Regex::Range content;
};

/// The scanner's matches of one element kind, in text order.
std::vector<ElementMatch> findElements(std::string_view text, Element element);

/// The ICU pattern of the element, compiled once, case-insensitive.
const platform::text::Regex& elementPattern(Element element);

/// Whether the scalar is one that `\s` matches in ICU patterns.
bool isPatternWhitespace(char32_t scalar);

/// The value of an attribute ("ph", "alphabet", "alias", "interpret-as", "format") in a tag's
/// attribute text: group 1 of the first match of `\b<name>\s*=\s*["']([^"']*)["']`,
/// case-insensitive; nothing when absent.
std::optional<std::string> attributeValue(std::string_view attributes, std::string_view name);

}  // namespace tessaphone::SSMLTagParser
