#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The English words for the content of an SSML say-as element: letters, cardinal and ordinal
/// numbers, years, digit strings, dates, clock times and durations, telephone numbers, fractions.
/// Never fails: text a handler cannot read comes back as text (see `interpret`).
namespace tessaphone::SayAsInterpreter {

/// `interpretAs` is lower-cased and trimmed; the content is trimmed of spaces and tabs. Kinds:
/// "characters"/"spell-out", "cardinal"/"number", "ordinal", "year", "digits", "date" (with
/// `format`: "mdy" by default, "dmy", "ymd", "md", "dm", "y", "m", "d"), "time", "telephone",
/// "fraction"; any other kind returns the content untouched.
std::string interpret(std::string_view content, std::string_view interpretAs, const std::optional<std::string>& format);

// The handlers, exposed for tests; each takes the trimmed content.
std::string interpretCharacters(std::string_view text);
std::string interpretCardinal(std::string_view text);
std::string interpretOrdinal(std::string_view text);
std::string interpretDigits(std::string_view text);
std::string interpretDate(std::string_view text, const std::optional<std::string>& format);
std::string interpretTime(std::string_view text);
std::string interpretClockTime(std::string_view text);
std::string interpretDuration(std::string_view text);
std::string interpretTelephone(std::string_view text);
std::string interpretFraction(std::string_view text);
std::string interpretYear(int64_t year);
std::string ordinalWord(int64_t n);
std::string addOrdinalSuffix(std::string_view words, int64_t number);
std::vector<int64_t> extractDateComponents(std::string_view text);
std::string formatDate(const std::vector<int64_t>& components, std::string_view format);
std::optional<std::string> parseFractionPart(std::string_view text);
std::string spellFraction(int64_t numerator, int64_t denominator);

}  // namespace tessaphone::SayAsInterpreter
