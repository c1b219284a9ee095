#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// Foundation's number formatter in spell-out style: the English words of an integer, over ICU's
/// rule-based spell-out rules for the locale "en_US_POSIX" (no fraction digits, so only integers
/// are taken).
///
/// The words follow the CLDR English spell-out rules: "zero" to "nineteen" as single words; the
/// tens joined to a following unit by a hyphen ("twenty-one"); "hundred" after the hundreds digit's
/// word, then a space and the rest ("one hundred five"); groups of three digits followed by
/// "thousand", "million" ... "quintillion", separated by spaces, empty groups left out; never
/// "and", never commas; a negative number is "minus" and a space before its magnitude's words.
///
/// ICU's English rules end below 10^18; the quintillions are spelled by this function itself.
/// Nothing when ICU cannot format the number (it never happens for int64_t with Debian's ICU, but
/// callers keep a fallback, as the platform's formatter result is optional). Each thread formats
/// with its own formatter, created on first use; any thread may call it.
namespace platform::text {

std::optional<std::string> spellOut(int64_t value);

}  // namespace platform::text
