#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaphone {

/// Scalar helpers of the Kestrom front end, which works on Unicode scalars rather than grapheme
/// clusters. Whitespace is the Unicode White_Space property throughout.
namespace KestromScalar {

/// ASCII: 0-9, A-Z, a-z only. Above ASCII: Alphabetic, or a decimal, letter or other number.
bool isAlphanumeric(char32_t scalar);
/// Unicode White_Space (with a fast path for ASCII).
bool isWhitespace(char32_t scalar);
/// Without leading and trailing whitespace.
std::u32string trimWhitespace(std::u32string_view scalars);
/// The maximal runs of non-whitespace scalars, in order.
std::vector<std::u32string> splitWhitespace(std::u32string_view scalars);
/// Cut at every separator, keeping empty pieces: n separators give n + 1 pieces.
std::vector<std::u32string> split(std::u32string_view scalars, char32_t separator);
/// The scalars as text when all are ASCII (case unchanged).
std::optional<std::string> ascii(std::u32string_view scalars);

}  // namespace KestromScalar

}  // namespace tessaphone
