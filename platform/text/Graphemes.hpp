#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Swift `Character`s: extended grapheme clusters of UTF-8 text.
///
/// Where Swift code counts, indexes or slices a String, it works in Characters; these functions do
/// the same on UTF-8 text. Boundaries come from ICU's character break iterator with the root
/// locale (one iterator per thread, created once). Runs of ASCII are handled without ICU: between
/// two ASCII bytes there is always a boundary except inside "\r\n", which is one Character.
///
/// Counts and positions are `int64_t` counts of Characters (Swift `Int`) or byte offsets
/// (`std::size_t`). Ill-formed UTF-8 bytes are treated as U+FFFD replacement characters (each
/// maximal ill-formed subsequence is one Character) and are returned unchanged in slices.
namespace platform::text {

/// The Characters of the text, as views into `text` (valid as long as the text is).
std::vector<std::string_view> characters(std::string_view text);

/// The Characters of the text, as owned strings.
std::vector<std::string> characterStrings(std::string_view text);

/// Number of Characters (Swift `String.count`).
int64_t characterCount(std::string_view text);

/// Whether the text is exactly one Character (not empty, no inner boundary).
bool isSingleCharacter(std::string_view text);

/// Byte offset of the end of the Character that starts at `offset` (the next boundary after
/// `offset`); text.size() when `offset` is at or past the end. Lets hot loops walk Characters
/// without allocating.
std::size_t characterBoundaryAfter(std::string_view text, std::size_t offset);

/// Byte offset of the start of the Character that ends at `offset` (the last boundary before
/// `offset`); 0 when `offset` is 0.
std::size_t characterBoundaryBefore(std::string_view text, std::size_t offset);

/// The first `n` Characters (all of them when there are fewer), Swift `prefix(n)`; n >= 0.
std::string prefix(std::string_view text, int64_t n);

/// The last `n` Characters, Swift `suffix(n)`.
std::string suffix(std::string_view text, int64_t n);

/// The text without its first `n` Characters (empty when there are fewer), Swift `dropFirst(n)`.
std::string dropFirst(std::string_view text, int64_t n = 1);

/// The text without its last `n` Characters, Swift `dropLast(n)`.
std::string dropLast(std::string_view text, int64_t n = 1);

/// Byte length of the first `n` Characters (text.size() when there are fewer): the view-returning
/// building block of prefix/dropFirst, `text.substr(0, prefixLength(text, n))`.
std::size_t prefixLength(std::string_view text, int64_t n);

/// Byte length of the last `n` Characters: `text.substr(text.size() - suffixLength(text, n))`.
std::size_t suffixLength(std::string_view text, int64_t n);

}  // namespace platform::text
